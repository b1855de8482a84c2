#!/bin/sh
# The emulated machine's first process: mounts what the scenarios need, loads the modules for
# uhid, hidraw and the ALSA loopback, runs the scenarios and powers the machine off. What the
# host reads afterwards goes to the 9p share mounted on /results.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp /results
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

for module in $(cat /etc/bed-modules); do
    modprobe "$module" || echo "bed: modprobe $module failed"
done
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /results; then
    echo "bed: the results share did not mount"
    reboot -f
fi

. /etc/bed.env
echo "bed: kernel $(uname -r), up $(cut -d' ' -f1 /proc/uptime) s"
cd /tmp
if [ -x "$VELMARIK_SCENARIOS" ] && [ -x "$VELMARIK_TOOL" ]; then
    "$VELMARIK_SCENARIOS" $VELMARIK_SCENARIO_ARGS >/results/scenarios.log 2>&1
    echo $? >/results/exit-status
else
    echo "bed: $VELMARIK_SCENARIOS or $VELMARIK_TOOL is not in the initramfs" | tee /results/scenarios.log
    echo 127 >/results/exit-status
fi
echo "bed: scenarios ended, up $(cut -d' ' -f1 /proc/uptime) s"
sync
umount /results
reboot -f
