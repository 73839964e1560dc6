// SPDX-License-Identifier: GPL-2.0
/*
 * The adapters' PCI functions, on root buses of the driver's own as a
 * virtual-PCI host driver makes them: one root bus per (domain, bus) of the
 * host, so that each function sits at the address zqsim gives it.
 *
 * Configuration space is the header the backend sent, with two live parts:
 * BAR 0 answers the kernel's sizing as a 1 MiB memory window, and the VPD
 * capability's address and data registers follow the PCI VPD protocol
 * (write an address with the flag clear; the flag reads set once the dword
 * is ready, after the adapter's ready polls; then read the data register).
 * Accesses come under the PCI core's configuration lock, with interrupts
 * off, so they are answered here, from memory, without the backend.
 */
#include <linux/slab.h>

#include "zqc.h"

#define ZQC_BAR0_MASK 0xFFF00000u /* a 1 MiB memory window */
#define VPD_FLAG 0x8000u

struct zqc_host {
	struct list_head node;
	struct pci_sysdata sd; /* what the architecture reads from bus->sysdata */
	struct resource busn;
	struct pci_bus *bus;
};

static LIST_HEAD(hosts);
static struct device *host_parent;

static struct zqc_function *function_of(struct pci_bus *bus, unsigned int devfn)
{
	return zqc_find_function(pci_domain_nr(bus), bus->number, devfn);
}

static bool covers(int where, int size, unsigned int lo, unsigned int len)
{
	return where < lo + len && where + size > lo;
}

static u32 vpd_dword(const struct zqc_function *fn)
{
	u32 v = 0;
	int i;

	for (i = 0; i < 4; i++) {
		unsigned int at = fn->vpd_address + i;
		u8 b = at < fn->desc.vpd_len ? fn->vpd[at] : 0xFF; /* unused VPD space reads erased */

		v |= (u32)b << (8 * i);
	}
	return v;
}

static u8 config_byte(const struct zqc_function *fn, unsigned int at)
{
	unsigned int cap = fn->desc.vpd_cap;

	if (at >= PCI_BASE_ADDRESS_0 && at < PCI_BASE_ADDRESS_0 + 4)
		return fn->bar0 >> (8 * (at - PCI_BASE_ADDRESS_0));
	if (cap && at >= cap + PCI_VPD_ADDR && at < cap + PCI_VPD_ADDR + 2) {
		u16 reg = fn->vpd_address | (fn->vpd_ready ? VPD_FLAG : 0);

		return reg >> (8 * (at - cap - PCI_VPD_ADDR));
	}
	if (cap && at >= cap + PCI_VPD_DATA && at < cap + PCI_VPD_DATA + 4)
		return vpd_dword(fn) >> (8 * (at - cap - PCI_VPD_DATA));
	return fn->desc.config[at];
}

static int config_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	struct zqc_function *fn = function_of(bus, devfn);
	unsigned int cap;
	u32 v = 0;
	int i;

	if (!fn) {
		*val = ~0u;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	/* No extended space: it reads all ones, as on a conventional bus. */
	if (where + size > sizeof(fn->desc.config)) {
		*val = ~0u;
		return PCIBIOS_SUCCESSFUL;
	}
	cap = fn->desc.vpd_cap;
	if (cap && fn->vpd_pending && covers(where, size, cap + PCI_VPD_ADDR, 2)) {
		if (fn->vpd_polls_left) {
			fn->vpd_polls_left--;
		} else {
			fn->vpd_pending = false;
			fn->vpd_ready = true;
		}
	}
	for (i = 0; i < size; i++)
		v |= (u32)config_byte(fn, where + i) << (8 * i);
	*val = v;
	return PCIBIOS_SUCCESSFUL;
}

static int config_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	struct zqc_function *fn = function_of(bus, devfn);
	unsigned int cap;
	int i;

	if (!fn)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (where + size > sizeof(fn->desc.config))
		return PCIBIOS_SUCCESSFUL;
	cap = fn->desc.vpd_cap;
	for (i = 0; i < size; i++) {
		unsigned int at = where + i;
		u8 b = val >> (8 * i);

		if (at >= PCI_BASE_ADDRESS_0 && at < PCI_BASE_ADDRESS_0 + 4) {
			unsigned int shift = 8 * (at - PCI_BASE_ADDRESS_0);

			fn->bar0 = (fn->bar0 & ~(0xFFu << shift)) | ((u32)b << shift);
		} else if (cap && at >= cap + PCI_VPD_ADDR && at < cap + PCI_VPD_ADDR + 2) {
			unsigned int shift = 8 * (at - cap - PCI_VPD_ADDR);
			u16 reg = fn->vpd_address | (fn->vpd_ready ? VPD_FLAG : 0);

			reg = (reg & ~(0xFFu << shift)) | ((u16)b << shift);
			fn->vpd_address = reg & ~VPD_FLAG;
			/* The flag set asks for a VPD write, which these adapters
			 * do not take: it completes at once, changing nothing. */
			fn->vpd_pending = !(reg & VPD_FLAG);
			fn->vpd_ready = false;
			fn->vpd_polls_left = fn->desc.vpd_ready_polls;
		}
		/* Every other register is read-only. */
	}
	fn->bar0 &= ZQC_BAR0_MASK;
	return PCIBIOS_SUCCESSFUL;
}

static struct pci_ops zqc_pci_ops = {
	.read = config_read,
	.write = config_write,
};

bool zqc_pci_is_ours(struct pci_dev *pdev)
{
	return pdev->bus->ops == &zqc_pci_ops;
}

static struct zqc_host *find_host(int domain, unsigned int bus)
{
	struct zqc_host *h;

	list_for_each_entry(h, &hosts, node)
		if (h->sd.domain == domain && h->busn.start == bus)
			return h;
	return NULL;
}

static int add_bus(int domain, unsigned int busnr)
{
	struct zqc_host *h;
	LIST_HEAD(resources);

	h = kzalloc(sizeof(*h), GFP_KERNEL);
	if (!h)
		return -ENOMEM;
	h->sd.domain = domain;
	h->sd.node = NUMA_NO_NODE;
	h->busn.name = "zqc bus";
	h->busn.start = busnr;
	h->busn.end = busnr;
	h->busn.flags = IORESOURCE_BUS;
	pci_add_resource(&resources, &h->busn);
	h->bus = pci_create_root_bus(host_parent, busnr, &zqc_pci_ops, &h->sd, &resources);
	if (!h->bus) {
		pci_free_resource_list(&resources);
		kfree(h);
		return -ENODEV;
	}
	list_add_tail(&h->node, &hosts);
	pci_scan_child_bus(h->bus);
	return 0;
}

int zqc_pci_add_buses(struct list_head *functions)
{
	struct zqc_function *fn;
	struct zqc_host *h;
	int rc = 0;

	host_parent = root_device_register("zqc_host");
	if (IS_ERR(host_parent)) {
		rc = PTR_ERR(host_parent);
		host_parent = NULL;
		return rc;
	}
	pci_lock_rescan_remove();
	list_for_each_entry(fn, functions, node) {
		if (find_host(fn->desc.domain, fn->desc.bus))
			continue;
		rc = add_bus(fn->desc.domain, fn->desc.bus);
		if (rc)
			break;
	}
	/* Binding follows: the PCI core offers each function to the driver. */
	list_for_each_entry(h, &hosts, node)
		pci_bus_add_devices(h->bus);
	pci_unlock_rescan_remove();
	return rc;
}

void zqc_pci_remove_buses(void)
{
	struct zqc_host *h, *tmp;

	pci_lock_rescan_remove();
	list_for_each_entry_safe_reverse(h, tmp, &hosts, node) {
		pci_stop_root_bus(h->bus);
		pci_remove_root_bus(h->bus);
		list_del(&h->node);
		kfree(h);
	}
	pci_unlock_rescan_remove();
	if (host_parent)
		root_device_unregister(host_parent);
	host_parent = NULL;
}
