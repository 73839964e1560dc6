// SPDX-License-Identifier: GPL-2.0
/*
 * The control device "/dev/zqc_control": the private ioctl in the envelope
 * that names its interface itself, as the tools use it on hosts that reach
 * the driver only this way. Registered only for such hosts, under the major
 * number the host has; the node (minor 1) is the tools' to make.
 */
#include <linux/fs.h>
#include <linux/slab.h>

#include "zqc.h"

static unsigned int registered_major;

static long control_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *data = (void __user *)arg;
	u8 *rec;
	long rc;

	if (cmd != ZQL_SIOCZQX)
		return -ENOTTY;
	rec = kmalloc(ZQL_CONTROL_RECORD, GFP_KERNEL);
	if (!rec)
		return -ENOMEM;
	if (copy_from_user(rec, data, ZQL_CONTROL_RECORD)) {
		kfree(rec);
		return -EFAULT;
	}
	rc = zqc_link_call(ZQL_CONTROL, rec, ZQL_CONTROL_RECORD, NULL, 0, rec, ZQL_CONTROL_RECORD, NULL);
	if (!rc && copy_to_user(data, rec, ZQL_CONTROL_RECORD))
		rc = -EFAULT;
	kfree(rec);
	return rc;
}

static int control_open(struct inode *inode, struct file *file)
{
	return iminor(inode) == 1 ? 0 : -ENXIO;
}

static const struct file_operations control_fops = {
	.owner = THIS_MODULE,
	.open = control_open,
	.unlocked_ioctl = control_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

int zqc_control_register(unsigned int major)
{
	int rc = register_chrdev(major, "zqc_control", &control_fops);

	if (rc < 0)
		return rc;
	registered_major = major ? major : rc;
	return 0;
}

void zqc_control_unregister(void)
{
	if (registered_major)
		unregister_chrdev(registered_major, "zqc_control");
	registered_major = 0;
}
