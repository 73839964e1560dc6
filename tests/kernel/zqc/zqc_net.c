// SPDX-License-Identifier: GPL-2.0
/*
 * Network interfaces: one per bound function (the adapter's port), with the
 * ethtool driver information, the ethtool reset, the private ioctl and the
 * function's driver attributes; and the host's interfaces of other drivers,
 * which answer ethtool as those drivers would and carry no private ioctl.
 * Interface flags are the kernel's own: the ports carry no traffic, so up
 * means carrier on.
 */
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/slab.h>

#include "zqc.h"

// Makes the network interfaces: one per PCI function the driver binds (the adapter's port, with
// ethtool driver information and reset, the private ioctl and the phy_type and phy_flash_cfg
// attributes on the PCI device), and one per other interface the backend described. Driver
// information and phy_type are answered from the description kept at setup. The ioctl, the reset
// and phy_flash_cfg writes go to the backend through zqc_link_call, naming the interface in a
// zero-padded 16-byte field. Both kinds share the open, stop and transmit handlers and the
// zqc_netpriv layout.
#define ZQC_PRIVATE_IOCTL (SIOCDEVPRIVATE + 3)

// Each netdev sets just one of these pointers; the other stays NULL because the private area
// starts zeroed. Port operations read only fn, and other_drvinfo reads only other.
struct zqc_netpriv {
	struct zqc_function *fn;    /* ports */
	struct zqc_other_if *other; /* other drivers' interfaces */
};

static int zqc_open(struct net_device *dev)
{
	// Carrier follows up and down, so ethtool_op_get_link reports a link exactly while the port is
	// up.
	netif_carrier_on(dev);
	netif_start_queue(dev);
	return 0;
}

static int zqc_stop(struct net_device *dev)
{
	netif_stop_queue(dev);
	netif_carrier_off(dev);
	return 0;
}

static netdev_tx_t zqc_xmit(struct sk_buff *skb, struct net_device *dev)
{
	// Frames are freed and reported as sent, so the stack never queues or retries them.
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

// Zero-fills first, so the bytes after the name that reach the backend are zeros.
static void name_of(struct net_device *dev, char name[16])
{
	memset(name, 0, 16);
	strscpy(name, dev->name, 16);
}

/* The record goes to the backend whole and comes back whole on success. */
static int zqc_siocdevprivate(struct net_device *dev, struct ifreq *ifr, void __user *data, int cmd)
{
	char name[16];
	u8 *rec;
	int rc;

	if (cmd != ZQC_PRIVATE_IOCTL)
		return -ENOTTY;
	rec = kmalloc(ZQL_SOCK_RECORD, GFP_KERNEL);
	if (!rec)
		return -ENOMEM;
	if (copy_from_user(rec, data, ZQL_SOCK_RECORD)) {
		kfree(rec);
		return -EFAULT;
	}
	name_of(dev, name);
	// The name goes as the header and the caller's record as data. The reply is written back into
	// rec, at most ZQL_SOCK_RECORD bytes; a shorter reply leaves the rest of rec as the caller
	// sent it.
	rc = zqc_link_call(ZQL_PRIVATE, name, sizeof(name), rec, ZQL_SOCK_RECORD, rec, ZQL_SOCK_RECORD, NULL);
	// The record goes back only on status 0; an error leaves the caller's buffer untouched.
	if (!rc && copy_to_user(data, rec, ZQL_SOCK_RECORD))
		rc = -EFAULT;
	kfree(rec);
	return rc;
}

static void fill_text(char *field, size_t size, const char *text)
{
	memset(field, 0, size);
	strscpy(field, text, size);
}

static void port_drvinfo(struct net_device *dev, struct ethtool_drvinfo *info)
{
	struct zqc_netpriv *priv = netdev_priv(dev);

	fill_text(info->driver, sizeof(info->driver), ZQC_DRIVER);
	fill_text(info->version, sizeof(info->version), priv->fn->desc.driver_version);
	// pci_name needs fn->pdev, which is set for as long as the port's netdev exists.
	fill_text(info->bus_info, sizeof(info->bus_info), pci_name(priv->fn->pdev));
}

static int port_reset(struct net_device *dev, u32 *flags)
{
	struct {
		char name[16];
		__le32 data;
	} __packed req;
	__le32 left = 0;
	size_t got = 0;
	int rc;

	name_of(dev, req.name);
	req.data = cpu_to_le32(*flags);
	rc = zqc_link_call(ZQL_ETHTOOL_RESET, &req, sizeof(req), NULL, 0, &left, sizeof(left), &got);
	// flags change only when the reply holds exactly 4 bytes. For example, a reply of status 0
	// with no payload leaves *flags as the caller passed them.
	if (!rc && got == sizeof(left))
		*flags = le32_to_cpu(left);
	return rc;
}

static const struct ethtool_ops port_ethtool_ops = {
	.get_drvinfo = port_drvinfo,
	.get_link = ethtool_op_get_link,
	.reset = port_reset,
};

static const struct net_device_ops port_netdev_ops = {
	.ndo_open = zqc_open,
	.ndo_stop = zqc_stop,
	.ndo_start_xmit = zqc_xmit,
	.ndo_siocdevprivate = zqc_siocdevprivate,
	.ndo_validate_addr = eth_validate_addr,
};

static ssize_t phy_type_show(struct device *d, struct device_attribute *attr, char *buf)
{
	struct zqc_function *fn = dev_get_drvdata(d);

	// Created only when phy_type is zero or more, so a negative value is never printed.
	return sysfs_emit(buf, "%d\n", fn->desc.phy_type);
}
static DEVICE_ATTR_RO(phy_type);

static ssize_t phy_flash_cfg_store(struct device *d, struct device_attribute *attr, const char *buf, size_t count)
{
	struct zqc_function *fn = dev_get_drvdata(d);
	struct {
		char name[16];
		char attribute[32];
	} __packed req;
	__le32 written = 0;
	size_t got = 0;
	int rc;

	// Both fields are zero-padded before the record is sent.
	memset(&req, 0, sizeof(req));
	strscpy(req.name, fn->desc.name, sizeof(req.name));
	strscpy(req.attribute, "phy_flash_cfg", sizeof(req.attribute));
	rc = zqc_link_call(ZQL_SYSFS_WRITE, &req, sizeof(req), buf, count, &written, sizeof(written), &got);
	if (rc)
		return rc;
	// The backend's count wins when it sends one. For example, if it reports 3 for a 10-byte
	// write, the writer's write() returns 3; with no 4-byte reply the whole count is taken.
	return got == sizeof(written) ? le32_to_cpu(written) : count;
}
static DEVICE_ATTR_WO(phy_flash_cfg);

// Needs fn->pdev set by the caller, because the attributes and the netdev's parent are on that PCI
// device.
int zqc_net_probe(struct zqc_function *fn)
{
	struct device *d = &fn->pdev->dev;
	struct zqc_netpriv *priv;
	struct net_device *dev;
	int rc;

	dev = alloc_etherdev(sizeof(*priv));
	if (!dev)
		return -ENOMEM;
	priv = netdev_priv(dev);
	priv->fn = fn;
	strscpy(dev->name, fn->desc.name, IFNAMSIZ);
	eth_hw_addr_set(dev, fn->desc.mac);
	dev->netdev_ops = &port_netdev_ops;
	dev->ethtool_ops = &port_ethtool_ops;
	SET_NETDEV_DEV(dev, d);
	// The carrier stays off until the interface is brought up.
	netif_carrier_off(dev);
	rc = register_netdev(dev);
	if (rc) {
		free_netdev(dev);
		return rc;
	}
	// Stored before the attributes are added, so the failure path through zqc_net_remove also
	// unregisters and frees the netdev.
	fn->netdev = dev;
	if (fn->desc.phy_type >= 0) {
		rc = device_create_file(d, &dev_attr_phy_type);
		if (rc)
			goto fail;
	}
	rc = device_create_file(d, &dev_attr_phy_flash_cfg);
	if (rc)
		goto fail;
	return 0;
fail:
	zqc_net_remove(fn);
	return rc;
}

void zqc_net_remove(struct zqc_function *fn)
{
	struct device *d = &fn->pdev->dev;

	// The attributes go before the netdev; phy_type is removed under the same condition that
	// created it.
	device_remove_file(d, &dev_attr_phy_flash_cfg);
	if (fn->desc.phy_type >= 0)
		device_remove_file(d, &dev_attr_phy_type);
	if (fn->netdev) {
		unregister_netdev(fn->netdev);
		free_netdev(fn->netdev);
		fn->netdev = NULL;
	}
}

static void other_drvinfo(struct net_device *dev, struct ethtool_drvinfo *info)
{
	struct zqc_netpriv *priv = netdev_priv(dev);

	fill_text(info->driver, sizeof(info->driver), priv->other->desc.driver);
	// Every such interface reports the fixed version "1.0".
	fill_text(info->version, sizeof(info->version), "1.0");
}

static const struct ethtool_ops other_ethtool_ops = {
	.get_drvinfo = other_drvinfo,
};

/* Without ethtool operations of their own, as the loopback device. */
static const struct ethtool_ops no_ethtool_ops = {};

static const struct net_device_ops other_netdev_ops = {
	.ndo_open = zqc_open,
	.ndo_stop = zqc_stop,
	.ndo_start_xmit = zqc_xmit,
	.ndo_validate_addr = eth_validate_addr,
};

int zqc_net_add_other(struct zqc_other_if *oif)
{
	struct zqc_netpriv *priv;
	struct net_device *dev;
	int rc;

	dev = alloc_etherdev(sizeof(*priv));
	if (!dev)
		return -ENOMEM;
	priv = netdev_priv(dev);
	priv->other = oif;
	strscpy(dev->name, oif->desc.name, IFNAMSIZ);
	eth_hw_addr_set(dev, oif->desc.mac);
	dev->netdev_ops = &other_netdev_ops;
	// Only ZQL_OTHER_DRIVER interfaces answer driver information; the rest get an empty ethtool
	// table.
	dev->ethtool_ops = oif->desc.kind == ZQL_OTHER_DRIVER ? &other_ethtool_ops : &no_ethtool_ops;
	netif_carrier_off(dev);
	rc = register_netdev(dev);
	if (rc) {
		free_netdev(dev);
		return rc;
	}
	oif->netdev = dev;
	return 0;
}

void zqc_net_remove_other(struct zqc_other_if *oif)
{
	// Interfaces whose registration failed or never ran have no netdev, so teardown can call this
	// for every entry.
	if (!oif->netdev)
		return;
	unregister_netdev(oif->netdev);
	free_netdev(oif->netdev);
	oif->netdev = NULL;
}
