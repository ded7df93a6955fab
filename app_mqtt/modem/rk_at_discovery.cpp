/*
 * Walks the USB device folders of sysfs, keeps devices with the module's vendor id, maps the
 * product id to the interface that carries AT commands, and takes the tty name from that
 * interface's folder. The two read helpers report trouble as -1 or an empty string, so a device
 * that lacks something is passed over and the walk goes on. It ends at the first port found, and
 * only then is the caller's path written.
 */
#include "rk_at_discovery.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "rk_files.h"
#include "rk_log.h"

namespace rk::modem {
namespace {

struct ProductRow {
  unsigned product;
  int at_interface;
};
constexpr std::array<ProductRow, 11> kProducts{{
    {0x0191, 2}, {0x0194, 2}, {0x0901, 2}, {0x0904, 2}, {0x6007, 2}, {0x8101, 2},
    {0x0900, 4},
    {0x6001, 3}, {0x6002, 3}, {0x6005, 3}, {0x6026, 3},
}};

// One attribute line of at most 32 characters; -1 when unreadable or not a number.
long read_attr(const std::string& dir, const char* name, int base) {
  auto text = rk::platform::read_text_file(dir + "/" + name, 4096);
  if (!text) return -1;
  std::string_view line(*text);
  // Without a newline find gives npos, so the minimum also covers that case and leaves at most 32
  // characters.
  line = line.substr(0, std::min<size_t>(line.find('\n'), 32));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  long value = 0;
  // Parsing stops at the first character that is no digit of the base, so trailing text is
  // tolerated, but at least one digit is needed.
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value, base);
  if (ec != std::errc() || ptr == line.data()) return -1;
  return value;
}

// First entry of a folder whose name begins with "tty", cut to 31 characters.
std::string first_tty(const std::string& dir) {
  for (const std::string& name : rk::platform::list_dir(dir)) {
    if (name.rfind("tty", 0) == 0) return name.substr(0, 31);
  }
  return {};
}

}  // namespace

std::optional<int> at_interface_for_product(unsigned product_id) {
  for (const ProductRow& row : kProducts) {
    if (row.product == product_id) return row.at_interface;
  }
  return std::nullopt;
}

int detect_at_port(std::string& path) {
  const std::string base(kUsbDevicesDir);
  if (!rk::platform::dir_exists(base)) {
    RK_LOGE("opendir %s failed: %s\n", base.c_str(), std::strerror(ENOENT));
    return -1;
  }
  for (const std::string& entry : rk::platform::list_dir(base)) {
    if (entry.empty() || entry[0] == 'u') continue;  // root hubs (usbN)
    const std::string dev = base + "/" + entry;
    const long vendor = read_attr(dev, "idVendor", 16);
    // The folder also lists interfaces such as 1-1:1.2, which have no idVendor; they read as -1
    // and drop out here.
    if (vendor < 0 || static_cast<unsigned long>(vendor) != kQuectelVendorId) continue;
    const long product = read_attr(dev, "idProduct", 16);
    const long busnum = read_attr(dev, "busnum", 10);
    const long devnum = read_attr(dev, "devnum", 10);
    const long interfaces = read_attr(dev, "bNumInterfaces", 10);
    RK_LOGI("Find %s/%s idVendor=0x%lx idProduct=0x%lx, bus=0x%03lx, dev=0x%03lx if=%ld\n", base.c_str(), entry.c_str(),
            vendor, product, busnum, devnum, interfaces);
    // An unreadable product id becomes 0, which is not in the table, so the device is skipped as
    // unknown.
    const auto at_if = at_interface_for_product(product < 0 ? 0u : static_cast<unsigned>(product));
    if (!at_if) {
      RK_LOGI("unknow at interface for USB idProduct:%04lx\n", product);
      continue;
    }
    // Device 1-1 with product 0x0901 gives the folder 1-1:1.2.
    const std::string if_dir = base + "/" + entry + ":1." + std::to_string(*at_if);
    std::string name = first_tty(if_dir);
    if (name.empty()) continue;
    if (name == "tty") {  // a class folder: the port is one level deeper
      name = first_tty(if_dir + "/tty");
      if (name.empty()) continue;
    }
    path = name.front() == '/' ? name : "/dev/" + name;
    RK_LOGI("Auto find devName = %s\n", path.c_str());
    break;
  }
  // A default passed in by the caller survives a fruitless walk, so the result is then still 0.
  if (path.empty()) {
    RK_LOGE(" at dev is not exist\n");
    return -1;
  }
  return 0;
}

}  // namespace rk::modem
