#!/bin/busybox sh
# /init of the real-kernel stage's virtual machine (scripts/kernel-stage.sh
# builds its initramfs). For each case under /stage/cases: load the test
# driver and start zqsim's backend on the case's host (unless the host has
# no driver loaded), run the case's commands as the host's user with the
# host's clock, stop the backend (it saves the host) and unload the driver,
# then describe the host as it was left. The results go out as a gzipped
# tar, base64-encoded, on the second serial port; the console says how far
# it got.
/bin/busybox --install -s /bin
export PATH=/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /sbin /tmp /var/lib/zqutils /results /etc
echo "root:x:0:0::/:/bin/sh" >/etc/passwd
chmod 1777 /tmp
# Every tool run notes the seam calls it made here (tests/kernel/seam_tally.c).
tally=/tmp/seam-calls
: >"$tally"
chmod 666 "$tally"
ln -s /bin/busybox /sbin/modprobe
modprobe mtd
modprobe 8021q
echo "kernel stage: booted in $(cut -d' ' -f1 /proc/uptime) s"

# The backend's process is the shell's (init's) orphan: it is gone when it
# has left only its zombie.
wait_gone() {
    while [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; do
        usleep 20000
    done
}

run_case() {
    name=$1
    case_dir=/stage/cases/$name
    result=/results/$name
    mkdir -p "$result"
    pid=
    if [ -f "$case_dir/driver" ]; then
        modprobe zqc || echo "kernel stage: $name: the driver does not load"
        pid=$(zqsim --host "$case_dir/host" --events "/tmp/$name.events" --kernel-link 2>"$result/backend-errors")
    fi
    mount --bind "$case_dir/host/state" /var/lib/zqutils
    user=$(cat "$case_dir/user")
    grep -q "^user$user:" /etc/passwd || echo "user$user:x:$user:$user::/tmp:/bin/sh" >>/etc/passwd
    date -s "@$(cat "$case_dir/clock")" >/dev/null
    n=0
    while read -r command; do
        n=$((n + 1))
        if [ "$user" = 0 ]; then
            (cd /stage/images && ZQ_SEAM_TALLY=$tally $command) </dev/null >"$result/out.$n" 2>"$result/err.$n"
        else
            (cd /stage/images && su -s /bin/sh -c "ZQ_SEAM_TALLY=$tally $command" "user$user") \
                </dev/null >"$result/out.$n" 2>"$result/err.$n"
        fi
        echo $? >"$result/status.$n"
    done <"$case_dir/commands"
    umount /var/lib/zqutils
    if [ -n "$pid" ]; then
        kill -TERM "$pid"
        wait_gone "$pid"
        rmmod zqc || echo "kernel stage: $name: the driver does not unload"
    fi
    [ -s "$result/backend-errors" ] || rm -f "$result/backend-errors"
    zqsim --host "$case_dir/host" --show >"$result/show" 2>&1
    (cd "$case_dir/host" && . /stage/digest_files.sh) >"$result/files"
    echo "kernel stage: $name done at $(cut -d' ' -f1 /proc/uptime) s"
}

for dir in /stage/cases/*/; do
    run_case "$(basename "$dir")"
done
cp "$tally" /results/seam-calls
stty -F /dev/ttyS1 raw -echo
(cd /results && tar -cf - . | gzip | base64) >/dev/ttyS1
echo "kernel stage: finished at $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
