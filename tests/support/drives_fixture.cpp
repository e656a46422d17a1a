// drives_fixture.cpp - declared trees made as folders or as FAT images, and
// read back through the host or through mtools.
#include "support/drives_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

namespace {

// The 11-byte form of a DOS name (base padded to 8, extension to 3), whose
// byte order is the order a folder drive lists entries in.
std::string name11(const std::string &name) {
    // Without this case the split at the first dot would give "." and ".." an empty base. Whole
    // and padded, they start with a dot, ahead of letters and digits.
    if (name == "." || name == "..") return (name + "          ").substr(0, 11);
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot),
                ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return (base + "        ").substr(0, 8) + (ext + "   ").substr(0, 3);
}

// Order by padded bytes, not by the plain text: A.TXT comes before A-B.TXT, because the blank that
// pads A is lower than '-', whereas in the plain names '.' is higher than '-'.
bool dos_before(const std::string &a, const std::string &b) {
    return name11(a) < name11(b);
}

// A drive path with '\' or '/' and an optional leading separator, as the
// components between separators.
std::string normal(const std::string &path) {
    // "\SUB\X.TXT" becomes "SUB/X.TXT" and the root becomes "". Letter case and doubled separators
    // inside the path are kept, so the result serves as a map key only when a path is spelled the
    // same way each time.
    std::string out;
    for (char c : path)
        out += c == '\\' ? '/' : c;
    while (!out.empty() && out[0] == '/')
        out.erase(0, 1);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// Expects a path from normal(). "A/B/C.TXT" gives "A/B", and a name without a slash gives "",
// which stands for the root here.
std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Changes only ASCII letters; bytes above 7Fh stay as they are, whatever the locale.
std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return text;
}

std::string trim(const std::string &text) {
    size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Sets access and modification time alike, on a whole second. A failure is recorded but does not
// stop the test.
void set_mtime(const std::string &path, const node &n) {
    time_t t = local_moment(n.year, n.month, n.day, n.hour, n.minute, n.second);
    struct timeval times[2] = {{t, 0}, {t, 0}};
    EXPECT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The attributes an entry has when nothing is declared: archive on a file, none on a directory.
// finish() leaves an entry that wants just these without an explicit setting.
int default_bits(const node &n) {
    return n.is_dir() ? 0x00 : 0x20;
}

// A negative attrib means undeclared. The mask 27h keeps read-only, hidden, system and archive;
// the directory bit is never taken from the declaration, so 0x32 comes out as 0x22.
int wanted_bits(const node &n) {
    return (n.attrib < 0 ? default_bits(n) : n.attrib) & 0x27;
}

// One line of mdir: an entry's short name, whether it is a directory, and
// its long name when it has one.
struct mdir_entry {
    // Upper case, with a dot only when there is an extension, so it compares directly with a
    // declared short name.
    std::string name;
    bool dir = false;
    std::string long_name;
};

// Works by the fixed columns of mdir: base in 0-7, extension in 9-11, long name from 41 on. Header
// and summary lines are told apart by their length, a leading blank or the "Directory for " text.
std::vector<mdir_entry> parse_mdir(const std::string &text) {
    std::vector<mdir_entry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() < 40 || line[0] == ' ' || line.compare(0, 14, "Directory for ") == 0)
            continue;
        mdir_entry e;
        std::string base = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
        e.name = upper(ext.empty() ? base : base + "." + ext);
        e.dir = line.find("<DIR>") != std::string::npos;
        // A line of 40 characters passes the length test above, and substr(41) would throw on it.
        if (line.size() > 41) e.long_name = trim(line.substr(41));
        // The links to itself and its parent are dropped, so an empty subdirectory gives an empty
        // list, as ls -A does for a folder.
        if (e.name == "." || e.name == "..") continue;
        entries.push_back(e);
    }
    return entries;
}

// The DOS attribute byte of a host entry, as a folder drive makes it: the
// directory bit, read-only from the owner's write permission or the
// attribute, the other bits from user.DOSATTRIB's hex text when there is
// one, else archive on a regular file.
int folder_attributes(const std::string &path) {
    // Returns -1 when the entry cannot be examined, which no real attribute byte equals.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    int bits = S_ISDIR(st.st_mode) ? 0x10 : 0;
    char text[64] = {0};
    // One byte less than the buffer is offered, so the text stays zero-terminated for strtol; the
    // attribute itself is stored without a terminator. Base 16 accepts it with or without "0x".
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    if (n > 0)
        bits |= (int)(strtol(text, nullptr, 16) & 0x27);
    else if (!S_ISDIR(st.st_mode))
        bits |= 0x20;
    // Added on top of either source: a file with the text "0x22" and mode 0444 reads as 23h.
    if (!(st.st_mode & S_IWUSR)) bits |= 0x01;
    return bits;
}

} // namespace

// These names also become parts of test names, where GoogleTest takes only letters, digits and
// underscores, so a new kind needs a name of that form that no other kind has.
std::string drive_kind_name(drive_kind kind) {
    switch (kind) {
    case drive_kind::folder:
        return "folder";
    case drive_kind::fat12:
        return "fat12";
    case drive_kind::fat16:
        return "fat16";
    case drive_kind::fat32:
        return "fat32";
    case drive_kind::partition:
        return "partition";
    case drive_kind::gpt_esp:
        return "gpt_esp";
    case drive_kind::gpt_basic:
        return "gpt_basic";
    case drive_kind::logical:
        return "logical";
    }
    return "?";
}

// Built on the first call, so it can be used while static objects of other source files are still
// being set up. A new kind belongs here, in drive_kind_name and in make_empty, and in
// image_drive_kinds too if it is an image.
const std::vector<drive_kind> &every_drive_kind() {
    static const std::vector<drive_kind> kinds = {
        drive_kind::folder,    drive_kind::fat12,   drive_kind::fat16,     drive_kind::fat32,
        drive_kind::partition, drive_kind::gpt_esp, drive_kind::gpt_basic, drive_kind::logical};
    return kinds;
}

const std::vector<drive_kind> &image_drive_kinds() {
    static const std::vector<drive_kind> kinds = {
        drive_kind::fat12,   drive_kind::fat16,     drive_kind::fat32,  drive_kind::partition,
        drive_kind::gpt_esp, drive_kind::gpt_basic, drive_kind::logical};
    return kinds;
}

std::string drive_kind_test_name(const ::testing::TestParamInfo<drive_kind> &info) {
    return drive_kind_name(info.param);
}

// GoogleTest finds this function by its name and argument type, and failure messages then show the
// kind's name.
void PrintTo(drive_kind kind, std::ostream *out) {
    *out << drive_kind_name(kind);
}

// Returns the node itself so that it can be chained onto file() or dir(). On such a temporary the
// reference is valid only to the end of the full expression, so copy the node rather than keep the
// reference.
node &node::at(int y, int mo, int d, int h, int mi, int s) {
    year = y;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
    second = s;
    return *this;
}

node file(const std::string &path, const std::string &content) {
    node n;
    n.path = path;
    n.content = content;
    return n;
}

// "SUB" and "SUB/" both give "SUB/". The depth sort in make() counts slashes and discounts this
// last one for a directory.
node dir(const std::string &path) {
    node n;
    n.path = path.empty() || path.back() == '/' ? path : path + "/";
    return n;
}

// ------------------------------------------------------------ the drive

test_drive::test_drive(drive_kind k) : kind(k) {
    // The work sits in a void method because the ASSERT macros return from their function and
    // cannot be used in a constructor. After a failure the object still exists, with a fatal
    // failure recorded in the test.
    make_empty();
}

// The shell applies the variable to the one command that follows it, so pass a single mtools call,
// not a chain of commands.
std::string test_drive::mtools(const std::string &command) const {
    return "MTOOLS_SKIP_CHECK=1 " + command;
}

// mtools takes the byte offset of a volume inside an image after "@@": for the partition kind 2048
// * 512 gives "disk.img@@1048576". Offset 0 means that the volume starts the file.
std::string test_drive::mtools_image() const {
    return offset_ ? host + "@@" + std::to_string(offset_) : host;
}

// Meaningful for a folder drive; the methods here use it only on that branch. The host's letter
// case applies, as nothing is converted.
std::string test_drive::host_path(const std::string &path) const {
    std::string p = normal(path);
    return p.empty() ? host : host + "/" + p;
}

void test_drive::make_empty() {
    std::string output, command;
    switch (kind) {
    case drive_kind::folder:
        host = dir_ / "drive";
        make_dir(host);
        return;
    case drive_kind::fat12:
        host = dir_ / "floppy.img";
        // With -C mkfs.fat creates the file itself, and the last number is its size in KiB.
        command = "mkfs.fat -F 12 -C " + sh_quote(host) + " 1440";
        break;
    case drive_kind::fat16:
        host = dir_ / "fat16.img";
        // One sector per cluster on 65536 sectors leaves about 65,000 clusters once the tables are
        // taken off, still below the 65,525 at which a volume counts as FAT32.
        command = "mkfs.fat -F 16 -s 1 -C " + sh_quote(host) + " 32768";
        break;
    case drive_kind::fat32:
        host = dir_ / "fat32.img";
        // 81920 sectors of one cluster each stay above 65,525 clusters even after the tables, as
        // FAT32 needs. Shrinking the image or raising -s can break that.
        command = "mkfs.fat -F 32 -s 1 -C " + sh_quote(host) + " 40960";
        break;
    case drive_kind::partition: {
        // A disk of 21 MiB with one FAT16 partition (type 06h) from sector
        // 2048 to its end; the table is the only sector before it.
        host = dir_ / "disk.img";
        offset_ = 2048 * 512;
        const unsigned first = 2048, count = 40960;
        std::string disk((first + count) * (size_t)512, '\0');
        unsigned char entry[16] = {0x00, 0, 0, 0, 0x06, 0, 0, 0};
        // Start and length are stored low byte first: 2048 becomes 00 08 00 00 and 40960 becomes
        // 00 A0 00 00.
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = (unsigned char)(first >> (8 * i));
            entry[12 + i] = (unsigned char)(count >> (8 * i));
        }
        // The first of the four table entries; the other three stay zero, that is, unused. The two
        // bytes at 510 mark the sector as a partition table.
        disk.replace(446, 16, std::string((const char *)entry, 16));
        disk[510] = 0x55;
        disk[511] = (char)0xAA;
        write_file(host, disk);
        // Mind the units: --offset counts sectors, the size at the end KiB. 20480 KiB are the
        // 40960 sectors of the table entry.
        command = "mkfs.fat -F 16 -s 1 --offset 2048 " + sh_quote(host) + " 20480";
        break;
    }
    case drive_kind::gpt_esp:
    case drive_kind::gpt_basic: {
        // Sparse GPT disks: a first partition of 1 MiB that holds no FAT
        // volume (Linux's type; a blank basic-data one), then the FAT one
        // from sector 4096.
        bool esp = kind == drive_kind::gpt_esp;
        host = dir_ / "gpt.img";
        offset_ = 4096 * 512;
        // FAT32 on the ESP needs the larger volume to have enough clusters. The disk is 4096 KiB
        // larger than the volume: 2048 KiB lie before sector 4096, the rest leaves room for the
        // backup table at the end.
        unsigned volume_kib = esp ? 40960 : 20480;
        std::string table =
            "truncate -s " + std::to_string(volume_kib + 4096) + "K " + sh_quote(host) +
            " && sgdisk -n 1:2048:4095 -t 1:" + (esp ? "8300" : "0700") + " -n 2:4096:+" +
            std::to_string(volume_kib) + "K -t 2:" + (esp ? "ef00" : "0700") + " " +
            sh_quote(host) + " >/dev/null";
        ASSERT_EQ(host_command(table + " 2>&1", &output), 0) << output;
        command = std::string("mkfs.fat -F ") + (esp ? "32" : "16") + " -s 1 --offset 4096 " +
                  sh_quote(host) + " " + std::to_string(volume_kib);
        break;
    }
    case drive_kind::logical: {
        // A primary Linux partition, an extended one holding a Linux
        // logical partition (5) and the FAT16 one (6) from sector 10240 (each
        // logical partition 1 MiB after the one before, for its record).
        host = dir_ / "logical.img";
        offset_ = 10240 * 512;
        // The doubled backslashes reach the shell's printf, which makes the line feeds. The
        // extended partition has no size and so runs to the end of the disk; 26 MiB are 53248
        // sectors, enough for the FAT partition that ends at 51200.
        std::string table = "truncate -s 26M " + sh_quote(host) +
                            " && printf 'label: dos\\nstart=2048, size=2048, type=83\\n"
                            "start=4096, type=5\\nstart=6144, size=2048, type=83\\n"
                            "start=10240, size=40960, type=6\\n' | sfdisk -q " +
                            sh_quote(host);
        ASSERT_EQ(host_command(table + " 2>&1", &output), 0) << output;
        command = "mkfs.fat -F 16 -s 1 --offset 10240 " + sh_quote(host) + " 20480";
        break;
    }
    }
    // Runs the one mkfs.fat command chosen above. Image kinds with a table have it written by now,
    // and --offset keeps mkfs.fat behind it.
    ASSERT_EQ(host_command(command + " 2>&1", &output), 0) << output;
}

// The host file mcopy takes for a file node: its content and date.
std::string test_drive::stage(const node &n) {
    // A running number keeps staged entries apart, even those of equal leaf name in different
    // directories. The name does not matter, since mcopy is given the target name.
    std::string path = dir_ / ("stage/" + std::to_string(staged_++));
    if (n.is_dir())
        make_dir(path);
    else
        write_file(path, n.content);
    // On an image this is where an entry gets its date: mcopy -m carries it over, and finish()
    // sets only attributes there.
    set_mtime(path, n);
    return path;
}

// FAT32 keeps a hint of the next free cluster, which mtools follows: marked
// unknown, the next file takes the lowest free clusters, as on FAT12/16.
void test_drive::forget_next_free() const {
    std::string bytes = read_file(host);
    // The length test must come first, as compare() throws when its start lies past the end. FAT12
    // and FAT16 volumes lack this text at byte 82 and are left alone.
    if (bytes.size() < offset_ + 512 || bytes.compare(offset_ + 82, 5, "FAT32") != 0) return;
    // The boot sector holds the number of the information sector, low byte first. When that is
    // sector 1 of a volume at offset 0, the hint lies at 512 + 492 = byte 1004.
    unsigned info = (unsigned char)bytes[offset_ + 48] | ((unsigned char)bytes[offset_ + 49] << 8);
    size_t at = offset_ + (size_t)info * 512 + 492;
    // Opened for reading and writing together, because opening for output alone would empty the
    // image.
    std::fstream image(host, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp((std::streamoff)at);
    image.write("\xff\xff\xff\xff", 4);
}

void test_drive::make_one(const node &n) {
    std::string p = normal(n.path);
    // A folder drive gets only the entry and its content here; date, attributes and permissions
    // wait for finish().
    if (!is_image()) {
        if (n.is_dir())
            make_dir(host_path(p));
        else
            write_file(host_path(p), n.content);
        return;
    }
    // A long name replaces only the leaf. Path "SUB/LONGNA~1.TXT" with long name "Long name.txt"
    // is copied to "SUB/Long name.txt", and mtools derives the short name itself.
    std::string target = n.long_name.empty()    ? p
                         : parent_of(p).empty() ? n.long_name
                                                : parent_of(p) + "/" + n.long_name;
    std::string output;
    // -m keeps the staged date, -D o overwrites on a name clash instead of asking, and -s is
    // needed to copy a directory, which is staged empty.
    std::string command = mtools("mcopy -m -D o " + std::string(n.is_dir() ? "-s " : "") + "-i " +
                                 sh_quote(mtools_image()) + " " + sh_quote(stage(n)) + " " +
                                 sh_quote("::/" + target) + " 2>&1");
    ASSERT_EQ(host_command(command, &output), 0) << command << "\n" << output;
    // Tests address the file by its declared short name, so a different one from mtools must stop
    // the test here. names() gives upper case for an image, so the declared path has to be upper
    // case too.
    if (!n.long_name.empty()) {
        std::vector<std::string> there = names(parent_of(p));
        ASSERT_TRUE(std::find(there.begin(), there.end(), leaf_of(p)) != there.end())
            << "mtools gave \"" << n.long_name << "\" another short name than " << leaf_of(p)
            << "\n"
            << ::testing::PrintToString(there);
    }
}

// Dates and attributes once everything below an entry is made (a folder's
// date changes while entries are made in it; a read-only one takes none).
void test_drive::finish(const node &n) {
    std::string p = normal(n.path);
    int bits = wanted_bits(n);
    if (!is_image()) {
        std::string path = host_path(p);
        set_mtime(path, n);
        // Default attributes are not written, so folder_attributes() finds no text and falls back
        // on the same defaults.
        if (bits != default_bits(n)) {
            std::string hex = "0x" + [&] {
                char text[8];
                // A hidden directory is written as 0x12 and a hidden file without archive as 0x2.
                snprintf(text, sizeof text, "%x", bits | (n.is_dir() ? 0x10 : 0));
                return std::string(text);
            }();
            EXPECT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", hex.data(), hex.size(), 0), 0)
                << path;
        }
        // Comes last because writing a user attribute needs write permission. A directory keeps
        // its search permission, so its entries stay reachable.
        if (bits & 0x01) chmod(path.c_str(), n.is_dir() ? 0555 : 0444);
        return;
    }
    if (bits == default_bits(n)) return;
    std::string flags;
    // Each of the four flags is set or cleared explicitly, so the result does not depend on what
    // mcopy left: 21h gives "+r -h -s +a".
    for (auto bit : {std::make_pair(0x01, 'r'), std::make_pair(0x02, 'h'),
                     std::make_pair(0x04, 's'), std::make_pair(0x20, 'a')})
        flags += std::string(bits & bit.first ? " +" : " -") + bit.second;
    std::string output;
    std::string command = mtools("mattrib -i " + sh_quote(mtools_image()) + flags + " " +
                                 sh_quote("::/" + p) + " 2>&1");
    EXPECT_EQ(host_command(command, &output), 0) << command << "\n" << output;
}

void test_drive::make_children(const std::string &parent, std::vector<const node *> children,
                               const std::map<std::string, std::vector<const node *>> &below,
                               bool dos_order) {
    // Sorted, the slots of an image follow the order in which a folder drive lists the same names,
    // so one expected listing serves both.
    if (dos_order)
        std::stable_sort(children.begin(), children.end(), [](const node *a, const node *b) {
            return dos_before(leaf_of(normal(a->path)), leaf_of(normal(b->path)));
        });
    // Makes an entry and then everything below it before the next sibling, so the parent exists
    // for mcopy and a subtree's clusters are taken together.
    std::function<void(const node &)> make_tree = [&](const node &n) {
        make_one(n);
        auto inside = below.find(normal(n.path));
        if (n.is_dir() && inside != below.end())
            make_children(normal(n.path), inside->second, below, dos_order);
    };
    for (size_t i = 0; i < children.size(); ++i) {
        const node &n = *children[i];
        if (!n.fragmented || !is_image()) {
            make_tree(n);
            continue;
        }
        // A placeholder takes this entry's slot and half its clusters, the
        // next entry the clusters after them; deleted, it leaves a hole in
        // the slots and in the clusters that this file fills first.
        ASSERT_GT(n.content.size(), 2 * cluster_bytes) << n.path;
        // The next sibling is what separates the hole from the free space behind it. In DOS order
        // "next" means after the sort, not as declared.
        ASSERT_LT(i + 1, children.size()) << n.path << ": a fragmented file needs a next entry";
        // An empty file owns no cluster, so the hole would run straight on into free space. A
        // directory has a cluster even when empty.
        ASSERT_FALSE(children[i + 1]->content.empty() && !children[i + 1]->is_dir())
            << n.path << ": the entry after a fragmented file needs a cluster";
        // Half the size, rounded down to whole clusters. If cluster_bytes were 512, 3000 bytes
        // would give 1500 / 512 = 2 clusters; the file needs 6, so 2 go into the hole and 4 after
        // the neighbour. The size check above guarantees at least one cluster.
        node placeholder =
            file((parent.empty() ? "" : parent + "/") + "~PLACE~.TMP",
                 std::string(n.content.size() / 2 / cluster_bytes * cluster_bytes, 'p'));
        make_one(placeholder);
        make_tree(*children[i + 1]);
        remove(placeholder.path);
        // Must stand between the deletion and the copy, or on FAT32 the search could start behind
        // the hole and the file end up in one piece.
        forget_next_free();
        make_one(n);
        // Each run is shown in angle brackets, so two '<' prove at least two separate pieces.
        std::string runs = clusters(n.path);
        EXPECT_GE(std::count(runs.begin(), runs.end(), '<'), 2)
            << n.path << " is not fragmented: " << runs;
        // The neighbour has been made already. It went through make_tree, so its own fragmented
        // flag has no effect.
        ++i;
    }
}

void test_drive::make(const std::vector<node> &declared, bool dos_order) {
    // Every directory a path passes through, declared or not.
    std::vector<node> entries = declared;
    std::set<std::string> dirs;
    for (const node &n : declared)
        if (n.is_dir()) dirs.insert(normal(n.path));
    // Walks up from each entry: "A/B/C.TXT" adds "A/B" and then "A", each only once. The loop
    // reads `declared` while it appends to `entries`, so its iterators stay valid.
    for (const node &n : declared)
        for (std::string up = parent_of(normal(n.path)); !up.empty(); up = parent_of(up))
            if (dirs.insert(up).second) entries.push_back(dir(up));
    // Holds pointers into `entries`, so nothing may be added to that vector from here on.
    std::map<std::string, std::vector<const node *>> below;
    for (const node &n : entries)
        below[parent_of(normal(n.path))].push_back(&n);
    auto root = below.find("");
    if (root == below.end()) return;
    make_children("", root->second, below, dos_order);
    // An ASSERT in a helper leaves only that helper, so the failure has to be looked up before
    // going on with entries that may not exist.
    if (::testing::Test::HasFatalFailure()) return;
    // Deepest first, so a directory's date is set after its contents.
    std::vector<const node *> order;
    for (const node &n : entries)
        order.push_back(&n);
    // The file "A/B/C.TXT" counts 2, the directory "A/B/" 2 - 1 = 1 and "A/" 0, so contents come
    // before the directory that holds them.
    std::stable_sort(order.begin(), order.end(), [](const node *a, const node *b) {
        return std::count(a->path.begin(), a->path.end(), '/') - a->is_dir() >
               std::count(b->path.begin(), b->path.end(), '/') - b->is_dir();
    });
    for (const node *n : order)
        finish(*n);
}

void test_drive::build(const tree &entries) {
    make(entries, true);
}

// Keeps the declared order of slots, for tests about the order on an image. A folder drive lists
// the same either way, as directory_order() sorts it.
void test_drive::build_in_order(const tree &entries) {
    make(entries, false);
}

// ------------------------------------------------------------ reading back

namespace {

// -a lists hidden entries as well. Error text lands in the returned listing, so a caller that must
// tell a failure from an empty directory has to ask for the status.
std::string run_mdir(const std::string &mtools_prefix, const std::string &image,
                     const std::string &dir, int *status = nullptr) {
    std::string output;
    int s = host_command(mtools_prefix + "mdir -a -i " + sh_quote(image) + " " +
                             sh_quote("::/" + dir) + " 2>&1",
                         &output);
    if (status) *status = s;
    return output;
}

} // namespace

std::vector<std::string> test_drive::directory_order(const std::string &path) const {
    std::string d = normal(path);
    std::vector<std::string> out;
    if (!is_image()) {
        std::string listing;
        // A folder that does not exist yields an empty list, not a failure, since the error text
        // is dropped and the status ignored.
        host_command("ls -A " + sh_quote(host_path(d)) + " 2>/dev/null", &listing);
        size_t start = 0;
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            if (end > start) out.push_back(listing.substr(start, end - start));
            start = end + 1;
        }
        // The order of ls depends on the locale, so it is replaced by the order of the padded
        // names. Names keep the host's spelling, while those from an image are upper case.
        std::sort(out.begin(), out.end(), dos_before);
        return out;
    }
    for (const mdir_entry &e : parse_mdir(run_mdir("MTOOLS_SKIP_CHECK=1 ", mtools_image(), d)))
        out.push_back(e.name);
    return out;
}

// Plain byte order, for tests that care which entries exist but not in which slots they lie.
std::vector<std::string> test_drive::names(const std::string &path) const {
    std::vector<std::string> out = directory_order(path);
    std::sort(out.begin(), out.end());
    return out;
}

// Empty for a folder drive. On an image, entries without a long name are left out, so positions do
// not match those of directory_order().
std::vector<std::string> test_drive::long_names(const std::string &path) const {
    std::vector<std::string> out;
    if (!is_image()) return out;
    for (const mdir_entry &e :
         parse_mdir(run_mdir("MTOOLS_SKIP_CHECK=1 ", mtools_image(), normal(path))))
        if (!e.long_name.empty()) out.push_back(e.long_name);
    return out;
}

bool test_drive::exists(const std::string &path) const {
    std::string p = normal(path);
    // The root has no entry in any directory, so the search below could not find it.
    if (p.empty()) return true;
    if (!is_image()) return file_exists(host_path(p));
    std::vector<std::string> there = names(parent_of(p));
    // An image is searched without regard to ASCII case, whereas the folder branch above follows
    // the host's file system.
    return std::find(there.begin(), there.end(), upper(leaf_of(p))) != there.end();
}

std::string test_drive::content(const std::string &path) const {
    std::string p = normal(path);
    // A marker in place of the content makes a comparison in a test fail with a readable reason,
    // and keeps a missing file distinct from an empty one.
    if (!is_image()) return file_exists(host_path(p)) ? read_file(host_path(p)) : "<missing>";
    if (!exists(p)) return "<missing>";
    std::string bytes;
    if (host_command(mtools("mtype -i " + sh_quote(mtools_image()) + " " + sh_quote("::/" + p) +
                            " 2>/dev/null"),
                     &bytes) != 0)
        return "<unreadable>";
    return bytes;
}

int test_drive::attributes(const std::string &path) const {
    std::string p = normal(path);
    if (!is_image()) return folder_attributes(host_path(p));
    bool is_dir = false, found = false;
    // The parent's listing is read first because it tells whether the entry is a directory, which
    // the flags of mattrib do not. The root of an image has no such entry and gives -1.
    for (const mdir_entry &e :
         parse_mdir(run_mdir("MTOOLS_SKIP_CHECK=1 ", mtools_image(), parent_of(p))))
        if (e.name == upper(leaf_of(p))) {
            found = true;
            is_dir = e.dir;
        }
    if (!found) return -1;
    std::string output;
    if (host_command(mtools("mattrib -i " + sh_quote(mtools_image()) + " " + sh_quote("::/" + p)),
                     &output) != 0)
        return -1;
    // Only the part before the path counts, or the letters of a name such as README.TXT would be
    // taken for flags.
    std::string flags = output.substr(0, output.find("::/"));
    int bits = is_dir ? 0x10 : 0;
    if (flags.find('A') != std::string::npos) bits |= 0x20;
    if (flags.find('S') != std::string::npos) bits |= 0x04;
    if (flags.find('H') != std::string::npos) bits |= 0x02;
    if (flags.find('R') != std::string::npos) bits |= 0x01;
    return bits;
}

std::string test_drive::check() const {
    if (!is_image()) return "";
    // fsck.fat is given a file that starts with the volume, so a partition is first copied out,
    // skipping offset_ / 512 sectors (2048 for the partition kind). The copy runs to the end of
    // the disk.
    std::string volume = host;
    if (offset_) {
        volume = dir_ / "volume.check";
        host_command("dd if=" + sh_quote(host) + " of=" + sh_quote(volume) +
                     " bs=512 skip=" + std::to_string(offset_ / 512) + " 2>/dev/null");
    }
    std::string report;
    // -n only reports and repairs nothing, so checking leaves the volume as the program under test
    // wrote it.
    int status = host_command("fsck.fat -n " + sh_quote(volume) + " 2>&1", &report);
    if (offset_) host_command("rm -f " + sh_quote(volume));
    if (status != 0) return "fsck.fat -n:\n" + report;
    // A second opinion: mtools walks the whole tree as well, and its failure is reported even when
    // fsck.fat found nothing.
    std::string listing;
    status =
        host_command(mtools("mdir -a -s -i " + sh_quote(mtools_image()) + " ::/ 2>&1"), &listing);
    if (status != 0) return "mdir -s:\n" + listing;
    return "";
}

// Compare two of these, taken before and after, to show that a program changed nothing. For an
// image every byte counts; for a folder it is names, types, sizes, modification times, modes, user
// attributes and content sums. The fixed sort order keeps equal trees equal in text.
std::string test_drive::snapshot() const {
    if (is_image()) return read_file(host);
    std::string out;
    host_command("cd " + sh_quote(host) +
                     " && find . -printf '%p %y %s %T@ %m\\n' | LC_ALL=C sort"
                     " && getfattr -R -d -m user. . 2>/dev/null"
                     " && find . -type f -exec md5sum {} + | LC_ALL=C sort",
                 &out);
    return out;
}

long long test_drive::free_bytes() const {
    if (!is_image()) {
        struct statvfs fs;
        if (statvfs(host.c_str(), &fs) != 0) return -1;
        // Counts the blocks open to ordinary users, without those reserved for root. Other
        // processes on the host can change the figure between two calls.
        return (long long)fs.f_bavail * fs.f_frsize;
    }
    std::string listing = run_mdir("MTOOLS_SKIP_CHECK=1 ", mtools_image(), "");
    size_t at = listing.find("bytes free");
    if (at == std::string::npos) return -1;
    // Limits the digits to the line of "bytes free". mdir groups them, so "1 457 664" is gathered
    // as 1457664.
    size_t line = listing.rfind('\n', at);
    std::string digits;
    for (size_t i = line == std::string::npos ? 0 : line + 1; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
    return digits.empty() ? -1 : std::stoll(digits);
}

std::string test_drive::clusters(const std::string &path) const {
    if (!is_image()) return "";
    std::string output;
    host_command(mtools("mshowfat -i " + sh_quote(mtools_image()) + " " +
                        sh_quote("::/" + normal(path)) + " 2>&1"),
                 &output);
    // Returns the runs only, from the first '<' to the end of the line. Without one, as for an
    // error message, the whole output comes back so that a failure shows it.
    size_t at = output.find('<');
    return at == std::string::npos ? output : trim(output.substr(at, output.find('\n') - at));
}

// Both branches carry over the date of the host file; cp -p keeps its permissions too, so a
// read-only source gives a read-only entry on a folder drive.
void test_drive::copy_in(const std::string &host_file, const std::string &path) const {
    std::string output;
    if (!is_image()) {
        ASSERT_EQ(
            host_command("cp -p " + sh_quote(host_file) + " " + sh_quote(host_path(path)) + " 2>&1",
                         &output),
            0)
            << output;
        return;
    }
    std::string command =
        mtools("mcopy -m -D o -i " + sh_quote(mtools_image()) + " " + sh_quote(host_file) + " " +
               sh_quote("::/" + normal(path)) + " 2>&1");
    ASSERT_EQ(host_command(command, &output), 0) << command << "\n" << output;
}

void test_drive::remove(const std::string &path) const {
    std::string output;
    if (!is_image()) {
        // rm -f accepts a file that is not there, while on an image a nonzero status of mdel fails
        // the test. Neither command is meant for directories.
        ASSERT_EQ(host_command("rm -f " + sh_quote(host_path(path)) + " 2>&1", &output), 0)
            << output;
        return;
    }
    std::string command = mtools("mdel -i " + sh_quote(mtools_image()) + " " +
                                 sh_quote("::/" + normal(path)) + " 2>&1");
    ASSERT_EQ(host_command(command, &output), 0) << command << "\n" << output;
}

// ------------------------------------------------------------ helpers

std::string lines(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += item + "\n";
    return text;
}

long_directory long_directory_tree() {
    long_directory d;
    d.dos = "\\";
    std::string path;
    for (int level = 1; level <= 15; ++level) {
        char name[16];
        // Names of exactly 8 characters, D0000001 to D0000015. With separators each level adds 9,
        // so `dos` ends up at 1 + 15 * 9 = 136 characters.
        snprintf(name, sizeof name, "D%07d", level);
        d.dos += std::string(name) + "\\";
        path += std::string(name) + "/";
        // A decoy for a shortened path: 14 levels take 14 * 9 = 126 characters and "D0" brings
        // them to 128, so a path cut there names D0 instead of D0000015 and leads to "wrong"
        // rather than "right".
        if (level == 14) d.entries.push_back(file(path + "D0/WRONG.TXT", "wrong"));
    }
    d.entries.push_back(file(path + "RIGHT.TXT", "right"));
    return d;
}

// Stores the text as given, without a terminator, so a test can also write forms that finish()
// does not produce. It takes a host path and so suits folder drives.
void set_dos_attrib(const std::string &host_path, const std::string &hex) {
    ASSERT_EQ(setxattr(host_path.c_str(), "user.DOSATTRIB", hex.data(), hex.size(), 0), 0)
        << host_path;
}

long_directory_folder::long_directory_folder() {
    long_directory deep = long_directory_tree();
    drive.build(deep.entries);
    dos = deep.dos;
    // A path that the tree does not contain, longer still: 136 + 2 + 11 = 149 characters.
    beyond = dos + "X\\" + std::string(10, 'Y') + "\\";
}

// Whatever is not named here keeps the defaults of run_spec, such as no standard input and a limit
// of 20 seconds; callers may change the returned copy before running it.
run_spec tool_spec(const std::string &program, const std::vector<std::string> &args,
                   const std::map<char, std::string> &drives, const std::string &current) {
    run_spec s;
    s.program = program;
    s.args = args;
    s.drives = drives;
    s.drive = current;
    return s;
}

// A: is the drive under test and the current one; D: is a plain scratch folder whatever kind A:
// has, so files there can be checked directly on the host.
run_spec DriveTest::spec(const std::string &program, const std::vector<std::string> &args) const {
    return tool_spec(program, args, {{'A', drive.host}, {'D', work.path}}, "A:\\");
}

run_result DriveTest::run(const std::string &program, const std::vector<std::string> &args) const {
    run_result r = run_program(spec(program, args));
    // Recorded without ending the test, and the result is still returned; after a timeout its
    // status is -1.
    EXPECT_FALSE(r.timed_out) << program;
    return r;
}

void DriveTest::expect_consistent(const std::string &after) const {
    // The report itself is compared, so a failure prints what fsck.fat or mdir said. A folder
    // drive passes at once, as check() has nothing to examine there.
    EXPECT_EQ(drive.check(), "") << "after " << after;
}
