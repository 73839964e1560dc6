// Small host-facing steps of the update procedure: interface flags, PHY
// flash mode, backup files and the progress printers.
#pragma once

#include <cstdint>
#include <span>

#include "device/zqu_device.h"
#include "firmware/firmware_version.h"
#include "image/firmware_image.h"

struct dynamic_cfg_context;

// The interface flags (0 or more), or negative when the request failed.
int get_if_flags(int sock, const char *if_name);
int set_if_flags(int sock, const char *if_name, int flags);

int set_phy_flash_mode(const zqu_device *dev, bool flag);

void set_image_version(zqupdate_image_t *image, firmware_version ver);

// Writes an unsigned image as a file --image accepts again; 0, or -1 with errno.
// The file is saved durably (durable_file.h), so a save that fails leaves an
// earlier file of that name as it was.
int save_firmware(const zqupdate_image_t *image, const char *path);

// Where the tools keep backups and what they could not write to flash
// (state_dir.h: used only while no one but root may write it).
inline constexpr const char *STATE_DIR = "/var/lib/zqutils";

// Saves the in-memory image of a dynamic configuration partition that could
// not be written back, into a new file in STATE_DIR whose name (cut to fit)
// is left in `path`: 0, or -1 with errno.
int save_dynamic_cfg_copy(const zqu_device *dev, dynamic_cfg_context *cfg, std::span<char> path);

void show_progress(const char *status, int pc);
void hide_progress(const char *status, int pc);
int no_printf(const char *format, ...);

// Both PCI addresses parse and name the same domain and bus.
bool zqu_device_same_board(const zqu_device *a, const zqu_device *b);

// Dorran and Dorran2 keep one dynamic VPD for the whole adapter.
bool device_has_global_vpd(const zqu_device *dev);
