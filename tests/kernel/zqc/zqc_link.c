// SPDX-License-Identifier: GPL-2.0
/*
 * The channel to zqsim's backend: the character device "/dev/zqc_link".
 * One backend holds it open. Before it starts the host it writes setup
 * messages; after that, each read hands it the oldest request the tools'
 * calls made, and each write is the reply to one of them. A caller waits
 * for its reply, and gives up with EIO when the backend goes away or does
 * not answer in time, so that a tool never hangs on a dead backend.
 */
#include <linux/completion.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "zqc.h"

#define ZQC_REPLY_TIMEOUT (60 * HZ)

struct zqc_request {
	struct list_head node;
	u32 id;
	u8 *msg; /* header and payload as the backend reads them */
	size_t msg_len;
	void *out;
	size_t out_cap;
	size_t out_len;
	int status;
	bool answered;
	struct completion done;
};

static DEFINE_MUTEX(link_lock);
static LIST_HEAD(pending);  /* not yet read by the backend */
static LIST_HEAD(inflight); /* read, waiting for the reply */
static DECLARE_WAIT_QUEUE_HEAD(backend_wait);
static bool connected;
static bool started;
static u32 next_id = 1;

/* Under link_lock. */
static void answer(struct zqc_request *req, int status)
{
	req->status = status;
	req->answered = true;
	list_del_init(&req->node);
	complete(&req->done);
}

int zqc_link_call(u32 type, const void *head, size_t head_len, const void *data, size_t data_len, void *out,
		  size_t out_cap, size_t *out_len)
{
	struct zqc_request *req;
	struct zql_header *h;
	long left;
	int status;

	if (head_len + data_len > ZQL_MAX_PAYLOAD)
		return -EINVAL;
	req = kzalloc(sizeof(*req), GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	req->msg_len = sizeof(*h) + head_len + data_len;
	req->msg = kvmalloc(req->msg_len, GFP_KERNEL);
	if (!req->msg) {
		kfree(req);
		return -ENOMEM;
	}
	h = (struct zql_header *)req->msg;
	memcpy(req->msg + sizeof(*h), head, head_len);
	if (data_len)
		memcpy(req->msg + sizeof(*h) + head_len, data, data_len);
	req->out = out;
	req->out_cap = out_cap;
	init_completion(&req->done);
	INIT_LIST_HEAD(&req->node);

	mutex_lock(&link_lock);
	if (!connected || !started) {
		mutex_unlock(&link_lock);
		kvfree(req->msg);
		kfree(req);
		return -EIO;
	}
	req->id = next_id++;
	h->type = cpu_to_le32(type);
	h->id = cpu_to_le32(req->id);
	h->length = cpu_to_le32(head_len + data_len);
	h->status = 0;
	list_add_tail(&req->node, &pending);
	mutex_unlock(&link_lock);
	wake_up_interruptible(&backend_wait);

	left = wait_for_completion_killable_timeout(&req->done, ZQC_REPLY_TIMEOUT);
	mutex_lock(&link_lock);
	if (!req->answered)
		answer(req, left < 0 ? -EINTR : -EIO);
	status = req->status;
	if (out_len)
		*out_len = req->out_len;
	mutex_unlock(&link_lock);
	kvfree(req->msg);
	kfree(req);
	return status;
}

static int link_open(struct inode *inode, struct file *file)
{
	mutex_lock(&link_lock);
	if (connected) {
		mutex_unlock(&link_lock);
		return -EBUSY;
	}
	connected = true;
	mutex_unlock(&link_lock);
	return 0;
}

static int link_release(struct inode *inode, struct file *file)
{
	struct zqc_request *req, *tmp;

	mutex_lock(&link_lock);
	connected = false;
	list_for_each_entry_safe(req, tmp, &pending, node)
		answer(req, -EIO);
	list_for_each_entry_safe(req, tmp, &inflight, node)
		answer(req, -EIO);
	mutex_unlock(&link_lock);
	return 0;
}

static ssize_t link_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct zqc_request *req;
	ssize_t rc;

	for (;;) {
		mutex_lock(&link_lock);
		req = list_first_entry_or_null(&pending, struct zqc_request, node);
		if (req)
			break;
		mutex_unlock(&link_lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(backend_wait, !list_empty(&pending)))
			return -ERESTARTSYS;
	}
	if (count < req->msg_len) {
		rc = -EMSGSIZE;
	} else if (copy_to_user(buf, req->msg, req->msg_len)) {
		rc = -EFAULT;
	} else {
		list_move_tail(&req->node, &inflight);
		rc = req->msg_len;
	}
	mutex_unlock(&link_lock);
	return rc;
}

static ssize_t take_reply(const struct zql_header *h, const char __user *payload)
{
	struct zqc_request *req, *found = NULL;
	size_t len = le32_to_cpu(h->length);
	ssize_t rc = 0;

	mutex_lock(&link_lock);
	list_for_each_entry(req, &inflight, node) {
		if (req->id == le32_to_cpu(h->id)) {
			found = req;
			break;
		}
	}
	/* A reply that came after its caller gave up is dropped. */
	if (found) {
		size_t take = min(len, found->out_cap);

		if (take && copy_from_user(found->out, payload, take)) {
			rc = -EFAULT;
			answer(found, -EIO);
		} else {
			found->out_len = take;
			answer(found, le32_to_cpu(h->status));
		}
	}
	mutex_unlock(&link_lock);
	return rc;
}

static ssize_t take_setup(const struct zql_header *h, const char __user *payload)
{
	size_t len = le32_to_cpu(h->length);
	void *buf;
	int rc;

	if (started)
		return -EBUSY;
	buf = kvmalloc(len ? len : 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, payload, len)) {
		kvfree(buf);
		return -EFAULT;
	}
	if (le32_to_cpu(h->type) == ZQL_START) {
		/* Bringing the host up may already make requests. */
		mutex_lock(&link_lock);
		started = true;
		mutex_unlock(&link_lock);
	}
	rc = zqc_setup_message(le32_to_cpu(h->type), buf, len);
	kvfree(buf);
	return rc;
}

/* One whole message per write. */
static ssize_t link_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct zql_header h;
	ssize_t rc;

	if (count < sizeof(h))
		return -EINVAL;
	if (copy_from_user(&h, buf, sizeof(h)))
		return -EFAULT;
	if (le32_to_cpu(h.length) > ZQL_MAX_PAYLOAD || count != sizeof(h) + le32_to_cpu(h.length))
		return -EINVAL;
	if (le32_to_cpu(h.type) == ZQL_REPLY)
		rc = take_reply(&h, buf + sizeof(h));
	else
		rc = take_setup(&h, buf + sizeof(h));
	return rc < 0 ? rc : (ssize_t)count;
}

static __poll_t link_poll(struct file *file, poll_table *wait)
{
	__poll_t mask = EPOLLOUT | EPOLLWRNORM;

	poll_wait(file, &backend_wait, wait);
	mutex_lock(&link_lock);
	if (!list_empty(&pending))
		mask |= EPOLLIN | EPOLLRDNORM;
	mutex_unlock(&link_lock);
	return mask;
}

static const struct file_operations link_fops = {
	.owner = THIS_MODULE,
	.open = link_open,
	.release = link_release,
	.read = link_read,
	.write = link_write,
	.poll = link_poll,
	.llseek = noop_llseek,
};

static struct miscdevice link_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "zqc_link",
	.fops = &link_fops,
	.mode = 0600,
};

int zqc_link_init(void)
{
	return misc_register(&link_dev);
}

void zqc_link_exit(void)
{
	misc_deregister(&link_dev);
}
