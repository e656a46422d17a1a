// cirv_fuzz.cpp - CIRV on a mutated FAT image, run as a user runs it (in a
// forked child, drive A: mapped to the image), and what it wrote checked:
//  - reading the label, or once it has written an error line, nothing;
//  - writing a label, one 32-byte entry of the root directory and nothing
//    else, which then holds the label blank-padded, the label attribute 28h
//    and first cluster 0;
//  - the run ends within its time, with status 1 when it wrote an error
//    line and 0 otherwise.
//
// Input: byte 0 holds the options (bit 0: write a label, bit 3: the image
// exactly as given, else zero-filled to its volume size) and, in bits 4 to
// 7, the length of the label (0 and more than 11 are refused by the
// program); bytes 1 to 15 the label's characters (NUL taken as "A"); the
// image follows.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "disk_rules.h"
#include "tools/volume_label/cirv.h"

namespace {

const size_t HEADER = 16;

NOT_COVERED void check_label_write(const std::string &before, const std::string &after,
                                   const std::string &label) {
    if (after.size() != before.size()) disk_fault("the image changed size", before, after, 0);
    if (label.size() > 11)
        disk_fault("a label of more than 11 characters written", before, after, 0);
    std::string name = label + std::string(11 - label.size(), ' ');
    disk_layout l = layout_of(before);
    // A boot sector with the extended signature holds the label too, in its
    // label field: that field, and nothing else of the boot sector.
    const size_t boot_label = 43;
    bool extended = before.size() > 512 && (unsigned char)before[38] == 0x29;
    if (extended && after.compare(boot_label, 11, name) != 0)
        disk_fault("a boot sector whose label field does not hold the label", before, after,
                   boot_label);
    size_t first = next_difference(before, after, 0);
    if (extended && first >= boot_label && first < boot_label + 11)
        first = next_difference(before, after, boot_label + 11);
    if (first == before.size()) return; // the same label again
    size_t slot = first - first % 32;
    size_t beyond =
        next_difference(before, after, slot + 32 < before.size() ? slot + 32 : before.size());
    if (beyond < before.size())
        disk_fault("a write beyond one directory entry", before, after, beyond);
    if (slot < l.root_start || slot + 32 > l.data_start)
        disk_fault("a write outside the root directory", before, after, first);
    bool empty_entry = true; // first cluster (both words) and size 0
    for (size_t at : {20, 21, 26, 27, 28, 29, 30, 31})
        empty_entry = empty_entry && after[slot + at] == 0;
    if (after.compare(slot, 11, name) != 0 || (unsigned char)after[slot + 11] != 0x28 ||
        !empty_entry)
        disk_fault("an entry that does not hold the label", before, after, slot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepare_disk();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < HEADER) return 0;
    unsigned options = data[0];
    bool write = options & 1;
    std::string label;
    for (size_t i = 0; i < (options >> 4); ++i)
        label += data[1 + i] ? (char)data[1 + i] : 'A';
    static std::string before, after; // their buffers are kept from run to run
    image_bytes(data + HEADER, size - HEADER, !(options & 8), before);
    put_image(before);

    std::vector<std::string> args = {"cirv", "A:"};
    if (write) args.push_back("/w" + label);
    child_result r = run_child(cirv_main, args, 10);
    image_after_run(after);
    std::string errors = error_lines(r.err);
    if (r.status != (errors.empty() ? 0 : 1))
        disk_fault("an exit status that does not tell whether an error line was written", before,
                   after, 0);
    if (!write || !errors.empty()) {
        expect_unchanged(before, after,
                         write ? "a write with an error line" : "a write without /w");
        return 0;
    }
    check_label_write(before, after, label);
    return 0;
}
