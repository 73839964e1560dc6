# Sourced in a host directory, by scripts/kernel-stage.sh and by the
# machine's init alike: a digest of each flash and state file, sorted by
# name. A flash file that holds only erased flash is left out, as no file
# is: both are erased flash to zqsim, and a host saved after each run keeps
# files that one saved at the end never wrote.
find flash state -type f | LC_ALL=C sort | while read -r f; do
    case $f in
    flash/*) [ "$(LC_ALL=C tr -d '\377' <"$f" | head -c 1 | wc -c)" -eq 0 ] && continue ;;
    esac
    md5sum "$f"
done
