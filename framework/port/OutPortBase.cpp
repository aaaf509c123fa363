#include "rtc/OutPortBase.h"

#include <chrono>
#include <thread>

#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "transport/OutPortConnector.h"
#include "transport/ShmOffer.h"
#include "transport/ShmOutPortConnector.h"

namespace RTC {
namespace {

// How long ending a connection waits for a write still sending on it: a little more than
// the default delivery time-out; a write stuck longer is one to a stalled peer anyway.
constexpr std::chrono::milliseconds kInFlightBound{1500};

// Set while this thread is inside writeRecord: a connection it drops as lost is not waited
// for, since the wait would be for itself.
thread_local bool t_writing = false;

}  // namespace

OutPortBase::OutPortBase(const char* name, const char* dataType)
    : PortBase(name, "DataOutPort", dataType) {}

OutPortBase::~OutPortBase() = default;

bool OutPortBase::writeRecord(const void* record, Encode encode) {
  RTC_LOG(m_rtcout, RTL_TRACE, "DataType write()");
  // A snapshot: connections lost during the walk never shift positions under it.
  const auto connectors = m_connectors.snapshot();
  if (connectors->empty()) return false;
  struct Writing {
    Writing() { t_writing = true; }
    ~Writing() { t_writing = false; }
  } writing;
  bool result = true;
  // The record encoded once per byte order: a connection that does not keep
  // the stream it is handed sends the bytes another one encoded, which are the
  // bytes its own encoding would give.  [0] big-endian, [1] little-endian.
  cdrMemoryStream* encoded[2] = {nullptr, nullptr};
  for (const auto& connector : *connectors) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "m_connectors.write called");
    cdrMemoryStream*& shared = encoded[connector->isLittleEndian() ? 1 : 0];
    cdrMemoryStream* cdr = shared;
    if (cdr) {
      connector->noteEncodedRecord();
    } else {
      cdr = &connector->startRecord();
      encode(record, *cdr);
      if (!connector->keepsStream()) shared = cdr;
    }
    ConnectorCounters& counters = connector->counters();
    const auto handed = ConnectorCounters::Clock::now();
    counters.countWritten(handed);
    const DataPortStatus::Enum status = connector->write(*cdr);
    if (status != PORT_OK || !connector->deliversLater()) {
      counters.countOutcome(status, ConnectorCounters::Clock::now() - handed);
    }
    if (status == PORT_OK) continue;
    result = false;
    if (status == CONNECTION_LOST) connectionLost(*connector);
  }
  return result;
}

void OutPortBase::connectionLost(const OutPortConnector& connector) {
  RTC_LOG(m_rtcout, RTL_WARN, "connection_lost id: %s", connector.id().c_str());
  RTC_LOG(m_rtcout, RTL_INFO, "connection %s ended: %s", connector.id().c_str(),
          describeStats(connector.stats()).c_str());
  if (hasConnectionLostListener()) {
    ConnectorProfile profile;
    findConnProfile(connector.id().c_str(), profile);
    callConnectionLostListener(profile);
  }
  dropLostConnection(connector.id().c_str());
}

ReturnCode_t OutPortBase::subscribeInterfaces(ConnectorProfile& profile) {
  ConnectorSettings settings;
  const ReturnCode_t ready = prepareEnd(profile, settings);
  if (ready != RTC_OK) return ready;
  if (settings.transport != ConnectorSettings::Transport::Corba) {
    uint64_t readerBytes = 0;
    std::string whyNot;
    shm::UniqueFd socket = takeShmOffer(profile.properties, readerBytes, whyNot);
    if (socket.valid()) {
      m_connectors.push_back(std::make_shared<ShmOutPortConnector>(profile, settings,
                                                                   std::move(socket), readerBytes));
      setProperty(profile.properties, kTransportInUse, "shm");
      RTC_LOG(m_rtcout, RTL_INFO, "connection %s goes through shared memory",
              profile.connector_id.in());
      return RTC_OK;
    }
    if (settings.transport == ConnectorSettings::Transport::SharedMemory) {
      return refuse(profile, "shared memory cannot be used (dataport.transport=shm): " + whyNot);
    }
    RTC_LOG(m_rtcout, RTL_INFO, "connection %s goes through CORBA: %s", profile.connector_id.in(),
            whyNot.c_str());
  }
  const std::string ior = findProperty(profile.properties, "dataport.corba_cdr.inport_ior");
  Wendrik::InPortCdr_var transport;
  try {
    CORBA::Object_var obj = context().orb->string_to_object(ior.c_str());
    transport = Wendrik::InPortCdr::_narrow(obj.in());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: bad transport reference (%s)",
            describeException(e).c_str());
    return BAD_PARAMETER;
  }
  if (CORBA::is_nil(transport)) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: the input port gave no transport");
    return BAD_PARAMETER;
  }
  m_connectors.push_back(
      std::make_shared<CorbaOutPortConnector>(profile, settings, transport.in()));
  setProperty(profile.properties, kTransportInUse, "corba");
  return RTC_OK;
}

void OutPortBase::annotateProfiles(ConnectorProfileList& profiles) {
  addStatsTo(profiles, m_connectors.snapshot());
}

void OutPortBase::unsubscribeInterfaces(const ConnectorProfile& profile) {
  const auto removed = m_connectors.remove(profile.connector_id.in());
  if (!removed || t_writing) return;
  // A write that took its snapshot of the list before the removal may still be sending on
  // this connection.  The receiving end is told only after that write: a record arriving at
  // an end already gone would look like a lost peer, with a warning, to the sender.  The
  // wait is bounded by the connection's delivery time-out (and a little).
  const auto deadline = std::chrono::steady_clock::now() + kInFlightBound;
  while (removed.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

ReturnCode_t OutPortBase::addConnection(const ConnectorProfile& profile,
                                        std::shared_ptr<OutPortConnector> connector) {
  return addConnectionTo(m_connectors, profile, std::move(connector));
}

}  // namespace RTC
