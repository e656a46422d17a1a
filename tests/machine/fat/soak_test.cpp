// soak_test.cpp - a seeded, reproducible run of mixed operations (create,
// writes of random sizes, truncate, rewrite, delete, rename, move, mkdir,
// rmdir, set attributes) through the FAT engine's services on FAT12, FAT16
// and FAT32 images, checked against a model of the tree: every return code
// as the model predicts it, and every 100 operations fsck.fat -n clean and
// mtools' listing, contents and the engine's attributes equal to the model.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat_fixture.h"
#include "fatcodec/fatcodec.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "support/driver.h"
#include "support/seeded.h"

namespace {

// Each row is one test instance: kib and options shape the image that make_fat builds, and seed
// restarts the random draws, so a row runs the same whether the others run or not.
struct image_kind {
    const char *name;
    unsigned kib;
    const char *options;
    unsigned seed;
};

const image_kind kinds[] = {
    {"Fat12", 1440, "", 12},
    {"Fat16", 16 * 1024, "-F 16 -s 2", 16},
    {"Fat32", 40 * 1024, "-F 32 -s 1", 32},
    {"Fat12Sector4096", 8 * 1024, "-F 12 -S 4096 -s 1", 4096},
    {"Fat16OneFat", 16 * 1024, "-F 16 -f 1", 1},
};

// Content stays empty for a directory. The attributes are compared whole with what get_attr gives,
// so a directory's must include 0x10, which mkdir and the attribute step both put in.
struct node {
    bool dir = false;
    std::string content;
    unsigned attrib = 0x20;
};

// The model: DOS path ("\D1\A.TXT") to what it holds; the root is not in it.
typedef std::map<std::string, node> tree_model;

// Expects a path with a leading backslash. "\D1\A.TXT" gives "\D1", while "\A.TXT" has its only
// separator at 0 and gives the root "\" rather than an empty string.
std::string parent_of(const std::string &path) {
    size_t cut = path.rfind('\\');
    return cut == 0 ? "\\" : path.substr(0, cut);
}

// The root already ends in its separator, so a second one there would make a key that no other
// path in the model matches.
std::string join(const std::string &dir, const std::string &name) {
    return dir == "\\" ? "\\" + name : dir + "\\" + name;
}

// If the directory has a child, the first key not below "\D1\" is one. A sibling such as "\D1.TXT"
// sorts before that bound, and the prefix test turns away whatever unrelated key comes after.
bool has_children(const tree_model &model, const std::string &dir) {
    auto it = model.lower_bound(dir + "\\");
    return it != model.end() && it->first.compare(0, dir.size() + 1, dir + "\\") == 0;
}

int depth(const std::string &path) {
    return (int)std::count(path.begin(), path.end(), '\\');
}

class Soak : public ::testing::TestWithParam<image_kind> {
  protected:
    scratch_dir dir;
    fat_image image;
    tree_model model;
    seeded_random random;
    size_t cluster = 512;
    // Its first word is the kind that count() files the result under, so each branch of step()
    // must set it before it calls count().
    std::string last;                              // the last operation, for messages
    std::map<std::string, int> succeeded, refused; // by kind of operation

    void count(int code) {
        std::string kind = last.substr(0, last.find(' '));
        ++(code == 0 ? succeeded : refused)[kind];
    }

    // Every choice draws from the one seeded sequence. A draw added, removed or moved changes all
    // operations after it, and with them the totals the test asks for at its end. n must be above
    // zero.
    size_t pick(size_t n) { return random.below(n); }

    std::vector<std::string> dirs() {
        // The root is put in by hand because the model leaves it out; it also keeps the list from
        // being empty when step() picks from it.
        std::vector<std::string> out = {"\\"};
        for (const auto &e : model)
            if (e.second.dir) out.push_back(e.first);
        return out;
    }
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (const auto &e : model)
            out.push_back(e.first);
        return out;
    }
    // Only 18 names can come out (6 bases by 3 extensions), so names soon repeat within a
    // directory; that is what brings overwrites and refused creates, renames and mkdirs.
    std::string name() {
        static const char *const bases[] = {"A", "B", "DATA", "X1", "NOTES", "Q"};
        static const char *const exts[] = {"", ".TXT", ".BIN"};
        return std::string(bases[pick(6)]) + exts[pick(3)];
    }
    std::string content() {
        // A quarter of the contents are empty. With clusters of 512 bytes, a tenth of the others
        // stay below 20480 bytes and the rest below 2148, so sizes fall on both sides of a cluster
        // boundary.
        size_t size = pick(4) == 0    ? 0
                      : pick(10) == 0 ? pick(40 * cluster) // now and then a long chain
                                      : pick(4 * cluster + 100);
        std::string out(size, '\0');
        for (char &c : out)
            c = (char)pick(256);
        return out;
    }
    // A deliberately high estimate: each content rounded up to whole clusters, plus one cluster
    // per entry, which stands for a directory's own. With clusters of 512 bytes, a file of 700
    // counts 1024 + 512 = 1536.
    size_t used_bytes() {
        size_t total = 0;
        for (const auto &e : model)
            total += (e.second.content.size() + cluster - 1) / cluster * cluster + cluster;
        return total;
    }

    // One operation, its code checked against the model's.
    void step() {
        // Both lists hold copies of the paths, so the branches below may change the model while
        // they use a path picked here.
        std::vector<std::string> ds = dirs(), es = entries();
        std::string d = ds[pick(ds.size())];
        int op = (int)pick(9);
        if (op == 0 || op == 1) { // create (or truncate) and write
            // The model has no code for a full disk, so past half the image's size a create turns
            // into a delete, which op = 3 reaches further down.
            if (used_bytes() > (size_t)GetParam().kib * 1024 / 2)
                op = 3;
            else {
                std::string path = join(d, name()), data = content();
                last = "create " + path + " " + std::to_string(data.size());
                auto it = model.find(path);
                int expected = 0;
                if (it != model.end() && (it->second.dir || (it->second.attrib & 0x01)))
                    expected = DOS_ACCESS_DENIED;
                backend_file *file = nullptr;
                ASSERT_EQ(volume_backend.create(0, path.c_str(), &file), expected) << last;
                count(expected);
                if (expected) return;
                size_t at = 0;
                while (at < data.size()) {
                    // A piece is at least one byte, so the loop ends, and at most what is left.
                    // Empty data skips the loop, and pick() is not called with zero.
                    size_t n = std::min(data.size() - at, pick(data.size()) + 1), done = 0;
                    ASSERT_EQ(volume_backend.write(file, data.data() + at, n, &done), 0) << last;
                    ASSERT_EQ(done, n) << last;
                    at += n;
                }
                ASSERT_EQ(volume_backend.close(file), 0);
                node &n = model[path];
                // Inserting into a map leaves its iterators valid, so the result of the earlier
                // find still tells whether the path is new. An overwritten file keeps its other
                // attributes, such as hidden, and gains 0x20.
                n.attrib = it == model.end() ? 0x20 : (n.attrib | 0x20);
                n.content = data;
                return;
            }
        }
        if (op == 2 && !es.empty()) { // rewrite the start of a file
            std::string path = es[pick(es.size())];
            node &n = model[path];
            std::string data = content().substr(0, cluster * 2);
            last = "rewrite " + path;
            backend_file *file = nullptr;
            int expected = (n.dir || (n.attrib & 0x01)) ? DOS_ACCESS_DENIED : 0;
            ASSERT_EQ(volume_backend.open(0, path.c_str(), DOS_WRITE, &file), expected) << last;
            count(expected);
            if (expected) return;
            size_t done = 0;
            ASSERT_EQ(volume_backend.write(file, data.data(), data.size(), &done), 0) << last;
            volume_backend.close(file);
            // Writing from the start never shortens a file: 300 bytes over 1000 leave 1000 with
            // the first 300 replaced, while 1024 over 1000 leave 1024. An empty write changes no
            // content, though the model still expects 0x20 set.
            if (data.size() >= n.content.size())
                n.content = data;
            else
                n.content.replace(0, data.size(), data);
            n.attrib |= 0x20;
            return;
        }
        if (op == 3) { // delete
            // One delete in five takes a made-up name, which often does not exist. Its directory
            // does, so the code expected then is file not found, not path not found.
            std::string path = es.empty() || pick(5) == 0 ? join(d, name()) : es[pick(es.size())];
            last = "delete " + path;
            auto it = model.find(path);
            int expected = it == model.end()                                ? DOS_FILE_NOT_FOUND
                           : (it->second.dir || (it->second.attrib & 0x01)) ? DOS_ACCESS_DENIED
                                                                            : 0;
            ASSERT_EQ(volume_backend.remove(0, path.c_str()), expected) << last;
            count(expected);
            if (expected == 0) model.erase(path);
            return;
        }
        if ((op == 4 || op == 5) && !es.empty()) { // rename, or move a file
            std::string from = es[pick(es.size())];
            // Operation 4 stays in the same directory and 5 goes to any directory. A third of both
            // keep the old name, so a rename onto itself comes up too and is refused because the
            // target exists.
            std::string to_dir = op == 4 ? parent_of(from) : d;
            std::string to =
                join(to_dir, pick(3) == 0 ? from.substr(from.rfind('\\') + 1) : name());
            last = "rename " + from + " " + to;
            node n = model[from];
            int expected = 0;
            if (to_dir != "\\" &&
                (to_dir == from || to_dir.compare(0, from.size() + 1, from + "\\") == 0))
                expected = DOS_ACCESS_DENIED; // into itself: only a directory, which never moves
            // A read-only entry may be renamed or moved: only create, rewrite and delete look at
            // bit 0x01.
            if (model.count(to))
                expected = DOS_ACCESS_DENIED;
            else if (n.dir && to_dir != parent_of(from))
                expected = DOS_ACCESS_DENIED;
            ASSERT_EQ(volume_backend.rename(0, from.c_str(), to.c_str()), expected) << last;
            count(expected);
            if (expected) return;
            tree_model moved;
            for (auto it = model.begin(); it != model.end();) {
                // The separator added to the prefix keeps a sibling apart from a child: renaming
                // "\A" to "\B" turns "\A\Q" into "\B\Q" but leaves "\A.TXT" alone.
                if (it->first == from || it->first.compare(0, from.size() + 1, from + "\\") == 0) {
                    moved[to + it->first.substr(from.size())] = it->second;
                    it = model.erase(it);
                } else {
                    ++it;
                }
            }
            model.insert(moved.begin(), moved.end());
            return;
        }
        if (op == 6) { // mkdir
            // Directories stop at three levels: "\A\B\Q" may hold files, but a mkdir aimed inside
            // it goes to the root instead.
            if (depth(d) >= 3) d = "\\";
            std::string path = join(d, name());
            last = "mkdir " + path;
            int expected = model.count(path) ? DOS_ACCESS_DENIED : 0;
            ASSERT_EQ(volume_backend.make_dir(0, path.c_str()), expected) << last;
            count(expected);
            if (expected == 0) {
                node n;
                n.dir = true;
                n.attrib = 0x10;
                model[path] = n;
            }
            return;
        }
        // The root is not tried. When it is the one picked, the step does nothing and counts
        // nothing, as when an operation needs an entry and the model is empty.
        if (op == 7 && d != "\\") { // rmdir
            last = "rmdir " + d;
            int expected = has_children(model, d) ? DOS_ACCESS_DENIED : 0;
            ASSERT_EQ(volume_backend.remove_dir(0, d.c_str()), expected) << last;
            count(expected);
            if (expected == 0) model.erase(d);
            return;
        }
        if (op == 8 && !es.empty()) { // set attributes
            std::string path = es[pick(es.size())];
            static const unsigned bits[] = {0x00, 0x01, 0x02, 0x04, 0x20, 0x21, 0x27, 0x06};
            node &n = model[path];
            // A directory's own bit is added to the chosen ones, so 0x21 becomes 0x31 for it; the
            // model expects success every time.
            unsigned attrib = bits[pick(8)] | (n.dir ? 0x10 : 0);
            last = "attrib " + path + " " + std::to_string(attrib);
            ASSERT_EQ(volume_backend.set_attr(0, path.c_str(), attrib), 0) << last;
            count(0);
            n.attrib = attrib;
        }
    }

    // fsck clean; mtools' names, contents and the engine's attributes as
    // the model has them.
    void check(int done) {
        std::string report;
        ASSERT_TRUE(fsck_clean(image, &report)) << "after " << done << " (" << last << ")\n"
                                                << report;
        std::set<std::string> listed, expected;
        std::string bare = mt_out(image, "mdir -/ -b -a ::/");
        size_t at = 0;
        while (at < bare.size()) {
            size_t end = bare.find('\n', at);
            if (end == std::string::npos) end = bare.size();
            std::string line = bare.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, 3, "::/") != 0) continue;
            // Dropping only "::" keeps the leading separator, so "::/D1/" becomes "\D1", the
            // model's form. The root's own line ends up empty and is left out, as in the model.
            std::string path = line.substr(2);
            if (!path.empty() && path.back() == '/') path.pop_back();
            for (char &c : path)
                c = c == '/' ? '\\' : (char)toupper((unsigned char)c);
            if (!path.empty()) listed.insert(path);
        }
        std::map<std::string, std::string> tree = mtools_tree(image), contents;
        for (const auto &f : tree) {
            std::string path = "\\" + f.first;
            for (char &c : path)
                c = c == '/' ? '\\' : (char)toupper((unsigned char)c);
            contents[path] = f.second;
        }
        for (const auto &e : model) {
            expected.insert(e.first);
            unsigned attrib = 0;
            EXPECT_EQ(volume_backend.get_attr(0, e.first.c_str(), &attrib), 0) << e.first;
            EXPECT_EQ(attrib, e.second.attrib) << e.first;
            if (!e.second.dir) {
                // A file missing from the listing by mtools gives an empty string here, so a lost
                // empty file passes these two lines; the comparison of the name sets below catches
                // it.
                EXPECT_EQ(contents[e.first].size(), e.second.content.size()) << e.first;
                EXPECT_TRUE(contents[e.first] == e.second.content) << e.first;
            }
        }
        ASSERT_EQ(listed, expected) << "after " << done;
        // FAT32's information sector keeps the true count of free clusters.
        std::string bytes = read_file(image.path);
        const unsigned char *raw = reinterpret_cast<const unsigned char *>(bytes.data());
        fat_bpb bpb;
        ASSERT_EQ(fat_parse_boot(raw, &bpb), FAT_OK);
        // The offsets below take sectors of 512 bytes, so a FAT32 row with another sector size
        // would need them changed. Clusters are numbered from 2 and last_cluster is itself one of
        // them.
        if (bpb.fat_bits == 32) {
            uint32_t free_clusters = 0;
            for (uint32_t c = 2; c <= bpb.last_cluster; ++c)
                if (fat_entry_get(raw + (size_t)bpb.fat_start * 512, 32, c) == 0) ++free_clusters;
            EXPECT_EQ(le32(raw + (size_t)bpb.fsinfo_sector * 512 + FSINFO_FREE_COUNT),
                      free_clusters);
        }
    }
};

TEST_P(Soak, MixedOperationsAgreeWithTheModel) {
    image = make_fat(dir / "s.img", GetParam().kib, GetParam().options);
    std::string bytes = read_file(image.path);
    fat_bpb bpb;
    ASSERT_EQ(fat_parse_boot(reinterpret_cast<const unsigned char *>(bytes.data()), &bpb), FAT_OK);
    // Must come before the first step: content() and used_bytes() both measure in clusters.
    cluster = bpb.cluster_bytes;
    random.reseed(GetParam().seed);
    map_drive_a(image);
    const int operations = 1200;
    for (int i = 1; i <= operations; ++i) {
        // A fatal assertion only leaves step() itself; this wrapper ends the test too, before the
        // model and the image drift further apart.
        ASSERT_NO_FATAL_FAILURE(step()) << "operation " << i;
        if (i % 100 == 0) {
            ASSERT_NO_FATAL_FAILURE(check(i));
            // The comparisons of single entries in check() do not stop the test by themselves.
            // Stopping here keeps the first difference from being buried under later ones.
            if (HasFailure()) return;
        }
    }
    // Every kind of operation ran, and the refusals the model predicts came.
    for (const char *kind : {"create", "rewrite", "delete", "rename", "mkdir", "rmdir", "attrib"})
        EXPECT_GT(succeeded[kind], 5) << kind;
    // Setting attributes is missing because the model never refuses it; mkdir and rewrite can be
    // refused, but no refusal of theirs is demanded.
    for (const char *kind : {"create", "delete", "rename", "rmdir"})
        EXPECT_GT(refused[kind], 0) << kind;
    EXPECT_GT(model.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Images, Soak, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<image_kind> &info) {
                             // The name becomes part of the test's name, so each row needs a
                             // different one made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

} // namespace
