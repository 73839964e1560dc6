// SPDX-License-Identifier: GPL-2.0
/*
 * The module: the PCI driver named zqc (its directory under
 * /sys/bus/pci/drivers is how the tools see that the driver is loaded) and
 * the channel to the backend. The driver binds only to the functions on its
 * own root buses.
 */
#include <linux/module.h>

#include "zqc.h"

static int zqc_probe(struct pci_dev *pdev, const struct pci_device_id *id)
{
	struct zqc_function *fn;
	int rc;

	if (!zqc_pci_is_ours(pdev))
		return -ENODEV;
	fn = zqc_find_function(pci_domain_nr(pdev->bus), pdev->bus->number, pdev->devfn);
	if (!fn)
		return -ENODEV;
	fn->pdev = pdev;
	pci_set_drvdata(pdev, fn);
	rc = zqc_net_probe(fn);
	if (rc) {
		fn->pdev = NULL;
		pci_set_drvdata(pdev, NULL);
	}
	return rc;
}

static void zqc_remove(struct pci_dev *pdev)
{
	struct zqc_function *fn = pci_get_drvdata(pdev);

	if (!fn)
		return;
	zqc_net_remove(fn);
	fn->pdev = NULL;
	pci_set_drvdata(pdev, NULL);
}

static const struct pci_device_id zqc_ids[] = {
	{ PCI_DEVICE(PCI_ANY_ID, PCI_ANY_ID) },
	{ 0 }
};

static struct pci_driver zqc_driver = {
	.name = ZQC_DRIVER,
	.id_table = zqc_ids,
	.probe = zqc_probe,
	.remove = zqc_remove,
};

static int __init zqc_init(void)
{
	int rc = zqc_link_init();

	if (rc)
		return rc;
	rc = pci_register_driver(&zqc_driver);
	if (rc)
		zqc_link_exit();
	return rc;
}

static void __exit zqc_exit(void)
{
	zqc_setup_teardown();
	pci_unregister_driver(&zqc_driver);
	zqc_link_exit();
}

module_init(zqc_init);
module_exit(zqc_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test driver of the zqutils real-kernel stage: zqsim's adapters on a real kernel");
