// SPDX-License-Identifier: GPL-2.0
/*
 * The NV partitions the driver publishes as MTD devices. The MTD core keeps
 * its own rules (bounds, the character device's permissions, its writes
 * cut at the end of the device); what the flash does with a read, a write
 * or an erase, and what finishing an update after a writer closes the
 * device records, is the backend's model's, reached chunk by chunk.
 */
#include <linux/slab.h>

#include "zqc.h"

static int transfer(struct zqc_mtd *m, u32 type, loff_t at, size_t len, size_t *retlen, u8 *in, const u8 *out)
{
	size_t done = 0;
	int rc = 0;

	while (done < len) {
		struct zql_mtd_io io = {
			.index = cpu_to_le32(m->desc.index),
			.length = cpu_to_le32(min_t(size_t, len - done, ZQL_MAX_DATA)),
			.offset = cpu_to_le64(at + done),
		};
		size_t chunk = le32_to_cpu(io.length), got = 0;

		if (in) {
			rc = zqc_link_call(type, &io, sizeof(io), NULL, 0, in + done, chunk, &got);
		} else {
			__le32 written = 0;

			rc = zqc_link_call(type, &io, sizeof(io), out + done, chunk, &written, sizeof(written), &got);
			got = got == sizeof(written) ? le32_to_cpu(written) : 0;
		}
		if (rc)
			break;
		done += min(got, chunk);
		if (got < chunk)
			break;
	}
	*retlen = done;
	return rc;
}

static int zqc_mtd_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
	return transfer(container_of(mtd, struct zqc_mtd, mtd), ZQL_MTD_READ, from, len, retlen, buf, NULL);
}

static int zqc_mtd_write(struct mtd_info *mtd, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
	return transfer(container_of(mtd, struct zqc_mtd, mtd), ZQL_MTD_WRITE, to, len, retlen, NULL, buf);
}

static int zqc_mtd_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	struct zqc_mtd *m = container_of(mtd, struct zqc_mtd, mtd);
	struct zql_mtd_io io = {
		.index = cpu_to_le32(m->desc.index),
		.length = cpu_to_le32(instr->len),
		.offset = cpu_to_le64(instr->addr),
	};
	int rc = zqc_link_call(ZQL_MTD_ERASE, &io, sizeof(io), NULL, 0, NULL, 0, NULL);

	if (rc)
		instr->fail_addr = MTD_FAIL_ADDR_UNKNOWN;
	return rc;
}

/* The character device syncs when a writer closes it: the update ends. */
static void zqc_mtd_sync(struct mtd_info *mtd)
{
	struct zqc_mtd *m = container_of(mtd, struct zqc_mtd, mtd);
	struct zql_mtd_io io = { .index = cpu_to_le32(m->desc.index) };

	zqc_link_call(ZQL_MTD_SYNC, &io, sizeof(io), NULL, 0, NULL, 0, NULL);
}

int zqc_mtd_register(struct zqc_mtd *m, struct device *parent)
{
	struct mtd_info *mtd = &m->mtd;
	int rc;

	mtd->name = m->desc.name;
	mtd->type = MTD_NORFLASH;
	mtd->flags = MTD_CAP_NORFLASH;
	mtd->size = m->desc.size;
	mtd->erasesize = m->desc.erase_size;
	if (!mtd->erasesize)
		mtd->flags |= MTD_NO_ERASE;
	mtd->writesize = 1;
	mtd->writebufsize = 1;
	mtd->owner = THIS_MODULE;
	mtd->_read = zqc_mtd_read;
	mtd->_write = zqc_mtd_write;
	mtd->_erase = zqc_mtd_erase;
	mtd->_sync = zqc_mtd_sync;
	mtd->dev.parent = parent;
	rc = mtd_device_register(mtd, NULL, 0);
	if (!rc)
		m->registered = true;
	return rc;
}

void zqc_mtd_unregister(struct zqc_mtd *m)
{
	if (m->registered)
		mtd_device_unregister(&m->mtd);
	m->registered = false;
}
