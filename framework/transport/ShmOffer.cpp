/*
 * Writes and reads the four dataport.shm properties: the receiving end publishes its socket name,
 * boot id, user id and byte bound, and the sending end checks each of them against its own before
 * it connects to that socket.
 */
#include "transport/ShmOffer.h"

#include <unistd.h>

#include "rtc/ConnectorSettings.h"
#include "settings/Numbers.h"

namespace RTC {

void publishShmOffer(NVList& properties, const std::string& socketName, uint64_t maxBytes) {
  setProperty(properties, "dataport.shm.socket", socketName);
  setProperty(properties, "dataport.shm.boot_id", shm::bootId());
  setProperty(properties, "dataport.shm.uid", std::to_string(getuid()));
  setProperty(properties, "dataport.shm.max_bytes", std::to_string(maxBytes));
}

shm::UniqueFd takeShmOffer(const NVList& properties, uint64_t& maxBytes, std::string& whyNot) {
  const std::string socketName = findProperty(properties, "dataport.shm.socket");
  if (socketName.empty()) {
    whyNot = "the input port offers no shared memory";
    return shm::UniqueFd();
  }
  const std::string theirBoot = findProperty(properties, "dataport.shm.boot_id");
  const std::string ourBoot = shm::bootId();
  // An empty boot id on either side refuses the offer, so two ends that both fail to read one
  // never count as the same boot.
  if (theirBoot.empty() || ourBoot.empty() || theirBoot != ourBoot) {
    whyNot = "the ends run on different hosts (boot id " + ourBoot + " here, " +
             (theirBoot.empty() ? std::string("none") : theirBoot) + " there)";
    return shm::UniqueFd();
  }
  const std::string theirUser = findProperty(properties, "dataport.shm.uid");
  if (theirUser != std::to_string(getuid())) {
    whyNot = "the ends run as different users (uid " + std::to_string(getuid()) + " here, " +
             theirUser + " there)";
    return shm::UniqueFd();
  }
  const auto bytes = wendrik::platform::readWholeNumber(
      findProperty(properties, "dataport.shm.max_bytes"), 0, (1LL << 40));
  if (!bytes) {
    whyNot = "the input port's offer has no valid dataport.shm.max_bytes";
    return shm::UniqueFd();
  }
  // maxBytes is set before the connect, so it holds the offered bound even when connectAbstract
  // then fails and an invalid descriptor is returned.
  maxBytes = static_cast<uint64_t>(*bytes);
  return shm::connectAbstract(socketName, whyNot);
}

}  // namespace RTC
