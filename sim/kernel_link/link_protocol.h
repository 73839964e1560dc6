/*
 * The messages between the zqc test driver (tests/kernel/zqc) and zqsim's
 * backend (zqsim --kernel-link), over the driver's character device
 * "/dev/zqc_link". docs/kernel-stage.md describes the exchange.
 *
 * Every message is a header followed by `length` bytes of payload, all
 * little-endian, records packed. The backend first writes the host (setup
 * messages, then ZQL_START); from then on it reads one request at a time
 * and writes its reply, which carries the request's id. The driver is a
 * transport: it decodes nothing of what the tools send through it, so the
 * answers are zqsim's models', byte for byte.
 *
 * Shared by the kernel module (C) and zqsim (C++).
 */
#ifndef ZQC_LINK_PROTOCOL_H
#define ZQC_LINK_PROTOCOL_H

#include <linux/types.h> /* the kernel's own, or its user-space copy */

#define ZQL_DEVICE "/dev/zqc_link"

/* The largest payload of one message: a chunk of flash and its header. */
#define ZQL_MAX_DATA 65536u
#define ZQL_MAX_PAYLOAD (ZQL_MAX_DATA + 64u)

/* The private ioctl's records, whole: the socket and control envelopes. */
#define ZQL_SOCK_RECORD 1036u
#define ZQL_CONTROL_RECORD 1050u
#define ZQL_SIOCZQX 0x89F3u

enum zql_type {
	/* Backend to driver: the host, then the start. */
	ZQL_FUNCTION = 1,  /* struct zql_function, then vpd_len bytes of VPD */
	ZQL_INTERFACE = 2, /* struct zql_interface: a network interface of another driver */
	ZQL_MTD = 3,       /* struct zql_mtd */
	ZQL_START = 4,     /* no payload: bring the functions and devices up */
	ZQL_CONTROL_DEV = 5, /* struct zql_control_dev: register the control device */

	/* Driver to backend: what the tools asked of the driver. */
	ZQL_PRIVATE = 16,  /* char name[16], then the socket record; reply: the record */
	ZQL_CONTROL = 17,  /* the control record; reply: the record */
	ZQL_ETHTOOL_RESET = 18, /* char name[16], __u32 data; reply: __u32 data */
	ZQL_MTD_READ = 19, /* struct zql_mtd_io; reply: the bytes read */
	ZQL_MTD_WRITE = 20, /* struct zql_mtd_io, then the bytes; reply: __u32 written */
	ZQL_MTD_ERASE = 21, /* struct zql_mtd_io (length: bytes to erase) */
	ZQL_MTD_SYNC = 22, /* struct zql_mtd_io: the device was closed by a writer */
	ZQL_SYSFS_WRITE = 23, /* char name[16], char attribute[32], then the bytes; reply: __u32 written */

	/* Backend to driver: the answer to request `id`. */
	ZQL_REPLY = 32,
};

struct zql_header {
	__u32 type;
	__u32 id;     /* requests: numbered by the driver; replies: the request's */
	__u32 length; /* payload bytes that follow */
	__s32 status; /* replies: 0 or minus an errno value; else 0 */
} __attribute__((packed));

/* One PCI function: a port of an adapter. */
struct zql_function {
	__u32 domain;
	__u32 bus;
	__u32 devfn;       /* (device << 3) | function */
	char name[16];     /* its network interface */
	__u8 mac[6];
	__u8 pad[2];
	__s32 phy_type;    /* -1: no phy_type attribute */
	char driver_version[32];
	__u8 config[256];  /* configuration space, VPD registers at rest */
	__u32 vpd_cap;     /* offset of the VPD capability, 0: none */
	__u32 vpd_ready_polls; /* address-register reads that show busy first */
	__u32 vpd_len;     /* VPD bytes that follow */
} __attribute__((packed));

/* A network interface that is not an adapter port. */
enum zql_interface_kind { ZQL_OTHER_DRIVER = 0, ZQL_NO_ETHTOOL = 1 };

struct zql_interface {
	char name[16];
	__u8 mac[6];
	__u8 pad[2];
	__u32 kind;
	char driver[32];   /* ZQL_OTHER_DRIVER: what ethtool reports */
} __attribute__((packed));

/* An NV partition published as an MTD device, in device-number order. */
struct zql_mtd {
	__u32 index;       /* the backend's device number */
	__u32 size;
	__u32 erase_size;
	__u32 domain;      /* the function the device hangs under */
	__u32 bus;
	__u32 devfn;
	char name[64];
} __attribute__((packed));

struct zql_control_dev {
	__u32 major;
} __attribute__((packed));

struct zql_mtd_io {
	__u32 index;
	__u32 length;
	__u64 offset;
} __attribute__((packed));

#endif
