/* SPDX-License-Identifier: GPL-2.0 */
/*
 * zqc, the test driver of the real-kernel stage: it gives a Linux kernel
 * the adapters of a zqsim host (PCI functions on root buses of its own,
 * their network interfaces and MTD devices) and carries what the tools ask
 * of the driver to zqsim's models in user space (zqc_link.c).
 */
#ifndef ZQC_H
#define ZQC_H

#include <linux/list.h>
#include <linux/mtd/mtd.h>
#include <linux/netdevice.h>
#include <linux/pci.h>

#include "link_protocol.h"

#define ZQC_DRIVER "zqc"

/* One PCI function as the backend described it, and what it became. */
struct zqc_function {
	struct list_head node;
	struct zql_function desc;
	u8 *vpd;
	/* Configuration space: the header, a live BAR and VPD registers. */
	u32 bar0;
	u16 vpd_address;
	bool vpd_pending;
	bool vpd_ready;
	u32 vpd_polls_left;
	struct pci_dev *pdev;      /* while bound */
	struct net_device *netdev; /* while bound */
};

struct zqc_other_if {
	struct list_head node;
	struct zql_interface desc;
	struct net_device *netdev;
};

struct zqc_mtd {
	struct list_head node;
	struct mtd_info mtd;
	struct zql_mtd desc;
	bool registered;
};

/* zqc_link.c: the channel to the backend. */
int zqc_link_init(void);
void zqc_link_exit(void);
/*
 * Sends a request and waits for its reply. `out` receives at most out_cap
 * bytes of the reply's payload; *out_len says how many came. Returns the
 * reply's status (0 or minus an errno value), -EIO when no backend answers.
 */
int zqc_link_call(u32 type, const void *head, size_t head_len, const void *data, size_t data_len, void *out,
		  size_t out_cap, size_t *out_len);

/* zqc_setup.c: the host the backend wrote, kept until the module goes. */
int zqc_setup_message(u32 type, const void *payload, size_t len);
void zqc_setup_teardown(void);
struct zqc_function *zqc_find_function(int domain, unsigned int bus, unsigned int devfn);

/* zqc_pci.c: root buses and configuration space. */
int zqc_pci_add_buses(struct list_head *functions);
void zqc_pci_remove_buses(void);
bool zqc_pci_is_ours(struct pci_dev *pdev);

/* zqc_net.c: the ports' and other interfaces' netdevs. */
int zqc_net_probe(struct zqc_function *fn);
void zqc_net_remove(struct zqc_function *fn);
int zqc_net_add_other(struct zqc_other_if *oif);
void zqc_net_remove_other(struct zqc_other_if *oif);

/* zqc_mtd.c */
int zqc_mtd_register(struct zqc_mtd *m, struct device *parent);
void zqc_mtd_unregister(struct zqc_mtd *m);

/* zqc_control.c: the control device "/dev/zqc_control". */
int zqc_control_register(unsigned int major);
void zqc_control_unregister(void);

#endif
