// floor.cpp - the least host work that the DOS directory services imply,
// done directly, so that the benchmark can show how much of a gap to a
// Linux peer the contract itself leaves.
//
// Every entry that a find first / find next returns carries its attribute
// byte, date, time and size: on a folder drive that is one stat and one
// read of the extended attribute user.DOSATTRIB per entry, where find(1)
// and ls(1) use the type from the directory listing alone.
//
//   bench_floor walk DIR EXT   walks the tree below DIR, a stat and an
//                              attribute read per entry, and prints the
//                              paths of the files with the extension EXT
//   bench_floor attrs DIR EXT  for each file of DIR with the extension EXT:
//                              the entry's data as a search returns it, then
//                              its attributes read again, as a separate
//                              get-attributes call does; prints "path = 20"
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// What a directory search needs to know of one entry.
bool entry_data(const std::string &path, struct stat *st) {
    char value[256];
    if (stat(path.c_str(), st) != 0) return false;
    (void)getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    return true;
}

bool has_extension(const char *name, const char *ext) {
    const char *dot = strrchr(name, '.');
    return dot && strcasecmp(dot + 1, ext) == 0;
}

void walk(const std::string &dir, const char *ext) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (!entry_data(path, &st)) continue;
        if (S_ISDIR(st.st_mode)) walk(path, ext);
        if (has_extension(e->d_name, ext)) std::printf("%s\n", path.c_str());
    }
    closedir(d);
}

void attrs(const std::string &dir, const char *ext) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || !has_extension(e->d_name, ext)) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (entry_data(path, &st) && entry_data(path, &st))
            std::printf("%s = %x\n", path.c_str(), S_ISREG(st.st_mode) ? 0x20 : 0x10);
    }
    closedir(d);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_floor walk|attrs DIR EXT\n");
        return 2;
    }
    if (std::strcmp(argv[1], "walk") == 0)
        walk(argv[2], argv[3]);
    else
        attrs(argv[2], argv[3]);
    return 0;
}
