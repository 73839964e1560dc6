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

# An ESX service console runs a Linux kernel beside "/proc/vmware" and
# vmkload_mod: a tmpfs over /proc holds those, with the kernel's own
# "/proc/devices", "/proc/mtd" and "/proc/net" bound into it.
esx_console_on() {
    mkdir -p /realproc /esx
    mount -t proc proc /realproc
    cp "$1/module_listing" /esx/module_listing
    printf '#!/bin/sh\n[ "$1" = -l ] && cat /esx/module_listing\n' >/bin/vmkload_mod
    chmod 755 /bin/vmkload_mod
    mount -t tmpfs esxproc /proc
    mkdir /proc/vmware /proc/net
    : >/proc/devices
    : >/proc/mtd
    mount --bind /realproc/devices /proc/devices
    mount --bind /realproc/mtd /proc/mtd
    mount --bind /realproc/net /proc/net
}

esx_console_off() {
    umount /proc/net /proc/mtd /proc/devices
    umount /proc
    umount /realproc
    rm -f /bin/vmkload_mod /dev/zqc_control
}

# A host whose MTD devices have no nodes: a bare /dev over the kernel's,
# where nodes made from now on stay out of sight.
bare_dev_on() {
    mount -t tmpfs -o mode=755 baredev /dev
    mknod -m 666 /dev/null c 1 3
    mknod -m 600 /dev/console c 5 1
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
    [ -f "$case_dir/esx" ] && esx_console_on "$case_dir"
    [ -f "$case_dir/no-mtd-nodes" ] && bare_dev_on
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
    [ -f "$case_dir/no-mtd-nodes" ] && umount /dev
    [ -f "$case_dir/esx" ] && esx_console_off
    umount /var/lib/zqutils
    # zqsim keeps the nodes the tools make in its model, not on disk.
    find "$case_dir/host/state" -type b -o -type c | xargs -r rm -f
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
