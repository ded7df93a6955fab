// Finding the AT port of the LTE module in the USB device tree of sysfs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rk::modem {

constexpr std::string_view kDefaultAtPort = "/dev/ttyUSB2";
constexpr std::string_view kUsbDevicesDir = "/sys/bus/usb/devices";
constexpr unsigned kQuectelVendorId = 0x2c7c;

// AT interface number of a module product id; nullopt for an unknown product.
std::optional<int> at_interface_for_product(unsigned product_id);

// Looks through the USB devices for the module's AT port. `path` holds the default on
// entry and is overwritten only when a port is found. 0 when `path` is not empty
// afterwards; -1 when it is empty or the device folder cannot be read.
int detect_at_port(std::string& path);

}  // namespace rk::modem
