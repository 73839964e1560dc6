// SPDX-License-Identifier: GPL-2.0
/*
 * The host the backend describes: its functions, other interfaces and MTD
 * devices, kept as written, and brought up at once when it says start: the
 * root buses are scanned (the PCI core then binds this driver to each
 * function), then the other interfaces and the MTD devices are registered
 * in the backend's order, so that the kernel numbers them as zqsim does.
 */
#include <linux/slab.h>

#include "zqc.h"

// Keeps the host the backend describes in three lists, in arrival order. Each setup message
// appends one entry or records the control device's major number. ZQL_START then brings everything
// up in a fixed order: first the root buses, whose scan binds the ports and sets fn->pdev; then
// the other interfaces; then the MTD devices, which look up those bound functions to find their
// parents; and last the control device. The lists stay until teardown unwinds them in reverse.
static LIST_HEAD(functions);
static LIST_HEAD(others);
static LIST_HEAD(mtds);
static bool control_wanted;
static unsigned int control_major;

struct zqc_function *zqc_find_function(int domain, unsigned int bus, unsigned int devfn)
{
	struct zqc_function *fn;

	list_for_each_entry(fn, &functions, node)
		if (fn->desc.domain == domain && fn->desc.bus == bus && fn->desc.devfn == devfn)
			return fn;
	return NULL;
}

static int add_function(const void *payload, size_t len)
{
	const struct zql_function *desc = payload;
	struct zqc_function *fn;

	// The payload is the description followed by exactly vpd_len bytes of VPD. For example,
	// vpd_len 256 needs len equal to sizeof(*desc) + 256. The length is checked before vpd_len is
	// read.
	if (len < sizeof(*desc) || len != sizeof(*desc) + desc->vpd_len || desc->vpd_len > 32768)
		return -EINVAL;
	// One function per (domain, bus, devfn); a repeated address is refused with -EEXIST.
	if (desc->bus > 255 || desc->devfn > 255 || zqc_find_function(desc->domain, desc->bus, desc->devfn))
		return -EEXIST;
	fn = kzalloc(sizeof(*fn), GFP_KERNEL);
	if (!fn)
		return -ENOMEM;
	fn->desc = *desc;
	// Forcing the last bytes to zero keeps the name strings terminated, whatever the backend
	// wrote.
	fn->desc.name[sizeof(fn->desc.name) - 1] = 0;
	fn->desc.driver_version[sizeof(fn->desc.driver_version) - 1] = 0;
	fn->vpd = kmemdup((const u8 *)payload + sizeof(*desc), desc->vpd_len ? desc->vpd_len : 1, GFP_KERNEL);
	if (!fn->vpd) {
		kfree(fn);
		return -ENOMEM;
	}
	// BAR 0 starts as the little-endian value in the sent header; configuration writes change it
	// from there.
	fn->bar0 = le32_to_cpu(*(const __le32 *)&desc->config[PCI_BASE_ADDRESS_0]);
	list_add_tail(&fn->node, &functions);
	return 0;
}

static int add_other(const void *payload, size_t len)
{
	struct zqc_other_if *oif;

	if (len != sizeof(oif->desc))
		return -EINVAL;
	oif = kzalloc(sizeof(*oif), GFP_KERNEL);
	if (!oif)
		return -ENOMEM;
	memcpy(&oif->desc, payload, sizeof(oif->desc));
	oif->desc.name[sizeof(oif->desc.name) - 1] = 0;
	oif->desc.driver[sizeof(oif->desc.driver) - 1] = 0;
	list_add_tail(&oif->node, &others);
	return 0;
}

static int add_mtd(const void *payload, size_t len)
{
	struct zqc_mtd *m;

	if (len != sizeof(m->desc))
		return -EINVAL;
	m = kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return -ENOMEM;
	memcpy(&m->desc, payload, sizeof(m->desc));
	m->desc.name[sizeof(m->desc.name) - 1] = 0;
	list_add_tail(&m->node, &mtds);
	return 0;
}

// On the first error it returns with earlier items still registered; zqc_setup_teardown removes
// them through their registered and netdev checks.
static int start(void)
{
	struct zqc_other_if *oif;
	struct zqc_mtd *m;
	int rc;

	rc = zqc_pci_add_buses(&functions);
	if (rc)
		return rc;
	list_for_each_entry(oif, &others, node) {
		rc = zqc_net_add_other(oif);
		if (rc)
			return rc;
	}
	list_for_each_entry(m, &mtds, node) {
		struct zqc_function *fn = zqc_find_function(m->desc.domain, m->desc.bus, m->desc.devfn);

		// A partition sits under its function's PCI device when that function is bound, otherwise
		// it has no parent.
		rc = zqc_mtd_register(m, fn && fn->pdev ? &fn->pdev->dev : NULL);
		if (rc)
			return rc;
	}
	if (control_wanted)
		return zqc_control_register(control_major);
	return 0;
}

int zqc_setup_message(u32 type, const void *payload, size_t len)
{
	switch (type) {
	case ZQL_FUNCTION:
		return add_function(payload, len);
	case ZQL_INTERFACE:
		return add_other(payload, len);
	case ZQL_MTD:
		return add_mtd(payload, len);
	case ZQL_CONTROL_DEV:
		if (len != sizeof(struct zql_control_dev))
			return -EINVAL;
		// Only recorded here; the device is registered at start, after everything else.
		control_wanted = true;
		control_major = ((const struct zql_control_dev *)payload)->major;
		return 0;
	case ZQL_START:
		return start();
	default:
		return -EINVAL;
	}
}

void zqc_setup_teardown(void)
{
	struct zqc_function *fn, *fn_tmp;
	struct zqc_other_if *oif, *oif_tmp;
	struct zqc_mtd *m, *m_tmp;

	// Reverse of start: the control device and MTD devices go first, then the interfaces, then the
	// buses, which unbind the ports. The functions are freed last because configuration access and
	// zqc_remove still look them up.
	zqc_control_unregister();
	list_for_each_entry_safe_reverse(m, m_tmp, &mtds, node) {
		zqc_mtd_unregister(m);
		list_del(&m->node);
		kfree(m);
	}
	list_for_each_entry_safe_reverse(oif, oif_tmp, &others, node) {
		zqc_net_remove_other(oif);
		list_del(&oif->node);
		kfree(oif);
	}
	zqc_pci_remove_buses();
	list_for_each_entry_safe(fn, fn_tmp, &functions, node) {
		list_del(&fn->node);
		kfree(fn->vpd);
		kfree(fn);
	}
}
