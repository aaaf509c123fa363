/*
 * Implements the input side of a data port. For each connection it sets up a receiving end, shared
 * memory when the settings allow it and a listener opens, CORBA otherwise, and writes that end's
 * reference into the connector profile. Reads only ever use the first connector in m_connectors. A
 * SenderWatch calls checkSenders periodically, which questions the peers of connections silent for
 * a check interval and drops a connection after kGoneVerdicts "gone" answers in a row.
 */
#include "rtc/InPortBase.h"

#include "port/SenderWatch.h"
#include "rtc/ConnectorSettings.h"
#include "transport/InPortConnector.h"
#include "transport/ShmInPortConnector.h"
#include "transport/ShmOffer.h"
#include "settings/ProcessSettings.h"

namespace RTC {
namespace {

// Verdicts of "gone" in a row before a connection is dropped: one failed call
// may be a hiccup of the network, two half a second apart are not.
constexpr int kGoneVerdicts = 2;

}  // namespace

InPortBase::InPortBase(const char* name, const char* dataType)
    : PortBase(name, "DataInPort", dataType),
      m_senderWatch(std::make_unique<SenderWatch>(kSenderCheckInterval, [this] { checkSenders(); })) {}

InPortBase::~InPortBase() {
  // No check may run into a port that is going.
  m_senderWatch->stop();
  // Withdraw every receiving end from the ORB before the connectors go.
  const auto connectors = m_connectors.snapshot();
  // Walks a snapshot, so the closes run over a fixed set even if a drop replaces the list at the
  // same time.
  for (const auto& c : *connectors) c->close();
}

// Only the first connector's count is consulted. A negative count makes both this and hasNoRecord
// return false.
bool InPortBase::hasNewRecord() {
  RTC_LOG(m_rtcout, RTL_TRACE, "isNew()");
  auto connector = m_connectors.front();
  if (!connector) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
    return false;
  }
  const CORBA::Long readable = connector->readable();
  if (readable > 0) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "isNew() = true, readable data: %d", static_cast<int>(readable));
    return true;
  }
  RTC_LOG(m_rtcout, RTL_DEBUG, "isNew() = false, no readable data");
  return false;
}

bool InPortBase::hasNoRecord() {
  RTC_LOG(m_rtcout, RTL_TRACE, "isEmpty()");
  auto connector = m_connectors.front();
  if (!connector) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
    return true;
  }
  if (connector->readable() == 0) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "isEmpty() = true, buffer is empty");
    return true;
  }
  RTC_LOG(m_rtcout, RTL_DEBUG, "isEmpty() = false, data exists in the buffer");
  return false;
}

// Returns true only on PORT_OK after decode has run. An empty buffer, a time-out or any other
// status returns false and leaves record untouched. A refused check throws instead.
bool InPortBase::readRecord(void* record, Decode decode) {
  RTC_LOG(m_rtcout, RTL_TRACE, "DataType read()");
  auto connector = m_connectors.front();
  if (!connector) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
    return false;
  }
  cdrMemoryStream cdr(CORBA::ULong(0), false);
  switch (connector->read(cdr)) {
    case PORT_OK:
      RTC_LOG(m_rtcout, RTL_DEBUG, "data read succeeded");
      // Checked first, so that a record that does not decode raises before any
      // field of the bound record is overwritten: it keeps the last good frame whole.
      if (m_recordCheck) {
        if (!m_recordCheck(cdr)) {
          connector->counters().countRefused();
          throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
        }
        // The check consumed the stream; without the rewind decode would start at its end.
        cdr.rewindInputPtr();
      }
      decode(record, cdr);
      // Counted only once decode has returned, so a decode that throws is not counted as
      // delivered.
      connector->counters().countDelivered(ConnectorCounters::Clock::now());
      return true;
    case BUFFER_EMPTY:
      RTC_LOG(m_rtcout, RTL_WARN, "buffer empty");
      return false;
    case BUFFER_TIMEOUT:
      connector->counters().countTimedOut();
      RTC_LOG(m_rtcout, RTL_WARN, "buffer read timeout");
      return false;
    default:
      RTC_LOG(m_rtcout, RTL_ERROR, "unknown retern value from buffer.read()");
      return false;
  }
}

// With a non-CORBA transport setting a shared-memory listener is tried first. If it fails, the
// strict shm setting refuses the connection and any other setting falls back to CORBA with an info
// log. The shared-memory connector is held through the CORBA connector type, so activate yields a
// reference either way.
ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile& profile) {
  ConnectorSettings settings;
  const ReturnCode_t ready = prepareEnd(profile, settings);
  if (ready != RTC_OK) return ready;
  std::shared_ptr<CorbaInPortConnector> connector;
  if (settings.transport != ConnectorSettings::Transport::Corba) {
    std::string socketName, error;
    shm::UniqueFd listener = shm::listenAbstract(socketName, error);
    if (listener.valid()) {
      connector = std::make_shared<ShmInPortConnector>(profile, settings, context(), m_rtcout,
                                                       m_recordCheck, std::move(listener));
      publishShmOffer(profile.properties, socketName,
                      static_cast<uint64_t>(wendrik::platform::wholeSetting("port.input_buffer_bytes")));
    } else if (settings.transport == ConnectorSettings::Transport::SharedMemory) {
      return refuse(profile, "shared memory cannot be offered (dataport.transport=shm): " + error);
    } else {
      RTC_LOG(m_rtcout, RTL_INFO, "connection %s offers CORBA only: %s",
              profile.connector_id.in(), error.c_str());
    }
  }
  if (!connector) {
    connector = std::make_shared<CorbaInPortConnector>(profile, settings, context(), m_rtcout,
                                                       m_recordCheck);
  }
  // The output end's subscribeInterfaces reads this property to reach the receiving end.
  setProperty(profile.properties, "dataport.corba_cdr.inport_ior", connector->activate());
  m_connectors.push_back(connector);
  m_senderWatch->start();
  // The new connection is accepted but stays unread while an earlier connection stands first in
  // the list.
  const auto first = m_connectors.front();
  if (first && first != connector) {
    RTC_LOG(m_rtcout, RTL_WARN,
            "connection %s accepted, but this port reads only its first connection (%s): "
            "records arriving on %s are not read while that one lasts",
            profile.connector_id.in(), first->id().c_str(), profile.connector_id.in());
  }
  return RTC_OK;
}

// Marks inport.read as "yes" only on the profile of the first connector. Each profile that matches
// a live connector also gets the transport actually in use, and a profile with no live connector
// gets no transport entry.
void InPortBase::annotateProfiles(ConnectorProfileList& profiles) {
  const auto connectors = m_connectors.snapshot();
  const auto first = m_connectors.front();
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    const bool read = first && first->id() == profiles[i].connector_id.in();
    setProperty(profiles[i].properties, "inport.read",
                read ? "yes" : "no: this port reads only its first connection");
    for (const auto& c : *connectors) {
      if (c->id() != profiles[i].connector_id.in()) continue;
      const auto* shared = dynamic_cast<const ShmInPortConnector*>(c.get());
      setProperty(profiles[i].properties, kTransportInUse,
                  shared && shared->usesSharedMemory() ? "shm" : "corba");
    }
  }
  addStatsTo(profiles, connectors);
}

// Consecutive verdicts are counted in a fresh map that replaces m_goneVerdicts at the end. A
// connection that had a recent record, or whose peer holds it or gives no clear answer, drops out
// of the map and so restarts at zero. For example, gone on one check gives count 1 and it is kept,
// gone again on the next check gives 2, and it is dropped.
void InPortBase::checkSenders() {
  const auto now = std::chrono::steady_clock::now();
  std::map<std::string, int> verdicts;
  // Held for the walk: dropping a connection replaces the list under it.
  const auto connectors = m_connectors.snapshot();
  for (const auto& connector : *connectors) {
    // Records arriving show the sender is there.
    if (now - connector->lastArrival() < kSenderCheckInterval) continue;
    std::string why;
    // Unknown counts as not gone, so an unclear failure never adds to the count.
    if (peerHolds(connector->id().c_str(), why) != PeerHold::Gone) continue;
    const int gone = m_goneVerdicts[connector->id()] + 1;
    if (gone < kGoneVerdicts) {
      verdicts[connector->id()] = gone;
      continue;
    }
    const std::string id = connector->id();
    RTC_LOG(m_rtcout, RTL_WARN, "connection %s dropped: its sender is gone (%s)", id.c_str(),
            why.c_str());
    RTC_LOG(m_rtcout, RTL_INFO, "connection %s ended: %s", id.c_str(),
            describeStats(connector->stats()).c_str());
    dropLostConnection(id.c_str());
  }
  m_goneVerdicts = std::move(verdicts);
}

// A connection that was already removed returns null here, so a second unsubscribe for the same id
// closes nothing.
void InPortBase::unsubscribeInterfaces(const ConnectorProfile& profile) {
  auto removed = m_connectors.remove(profile.connector_id.in());
  if (removed) removed->close();
}

ReturnCode_t InPortBase::addConnection(const ConnectorProfile& profile,
                                       std::shared_ptr<InPortConnector> connector) {
  return addConnectionTo(m_connectors, profile, std::move(connector));
}

}  // namespace RTC
