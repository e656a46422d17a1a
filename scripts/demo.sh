#!/bin/sh
# A short tour of the suite on a scratch folder drive (and a FAT image) that
# it makes under /tmp. Programs not built are skipped.
bin=$(cd "${1:-build/bin}" && pwd)
demo=$(mktemp -d /tmp/orvandel-demo-XXXXXX)
trap 'rm -rf "$demo"' EXIT

mkdir -p "$demo/work/docs/old" "$demo/work/src"
printf 'first line\nsecond draft\nthe final text\n' > "$demo/work/docs/NOTES.TXT"
printf 'a todo list\nwrite the draft\n' > "$demo/work/docs/TODO.TXT"
printf 'kept\n' > "$demo/work/docs/old/KEEP.TXT"
printf 'int main() { return 0; }\n' > "$demo/work/src/MAIN.C"
printf 'old copy\n' > "$demo/work/docs/NOTES.BAK"

export ORVANDEL_D="$demo/work"
export ORVANDEL_DRIVE='D:\'
unset ORVANDEL_A COMSPEC

show() {
    prog=$1
    shift
    [ -x "$bin/$prog" ] || return 0
    printf '\n$ %s' "$prog"
    for a in "$@"; do printf ' %s' "$a"; done
    printf '\n'
    "$bin/$prog" "$@"
}

echo "drive D: is the folder $demo/work; the current directory is D:\\"
show run "echo hello from a command" /s
show run "sleep 1"
show quarl 'D:\DOCS\*.TXT' '~draft' /lL /lM
show mesk 'D:\DOCS\*.*' /l
show mesk 'D:\DOCS\NOTES.TXT' /+01
show brone 'D:\DOCS\'
show tova 'D:\DOCS\*.TXT' 'D:\SRC\' /lF /lT
show nuvra '\' 
show wunt 'D:\DOCS\OLD' 'D:\ARCHIVE' /lO /lN
show zerk 'D:\DOCS\*.BAK' /l
show nuvra '\*.TXT'

if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
    img="$demo/floppy.img"
    mkfs.fat -C -n FLOPPY "$img" 1440 >/dev/null
    export ORVANDEL_A="$img"
    echo
    echo "drive A: is the 1.44 MB FAT12 image $img"
    show tova 'D:\DOCS\*.TXT' 'A:\' /lT
    show brone 'A:\'
    show quarl 'A:\*.TXT' '~draft' /lM
    show zerk 'A:\NOTES.TXT' /l
    show plomir 'A:\NOTES.TXT' /l /t
    show plomir 'A:\NOTES.TXT'
    show brone 'A:\'
    if command -v fsck.fat >/dev/null; then
        printf '\n$ fsck.fat -n %s\n' "$img"
        fsck.fat -n "$img" | tail -1
    fi
    printf '\n$ mtype -i %s ::/NOTES.TXT\n' "$img"
    MTOOLS_SKIP_CHECK=1 mtype -i "$img" ::/NOTES.TXT
    show cirv A:
    show cirv A: /wDEMO
    show cirv A:
fi
exit 0
