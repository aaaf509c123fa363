/*
 * Serves as the common base of data ports. It keeps the connector profiles under m_mutex,
 * activates itself as a CORBA servant on demand, and runs the connect and disconnect protocol.
 * connect checks both ends, settles an id and calls notify_connect on the input end before the
 * output end. notify_connect reserves the id in m_connecting, lets the subclass set up its end
 * through subscribeInterfaces or publishInterfaces and then connectNext, and stores the profile
 * only when all of these succeed. Teardown removes the profile first and then calls
 * unsubscribeInterfaces and disconnectNext. Peers are told in-line on disconnect and through
 * PeerNotifier when a connection is lost.
 */
#include "rtc/PortBase.h"

#include <cstring>
#include <random>

#include "port/PeerNotifier.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

// Registers port.max_connections with a default of 32, accepting whole numbers from 1 to 4096.
const wendrik::platform::SettingsRegistration kConnectionLimit({
    {"port.max_connections", "32",
     "connections one data port takes at a time; a further connect is refused",
     wendrik::platform::wholeNumberIn(1, 4096, "a number from 1 to 4096")},
});

// Read on each call, so a port holds the value current at its construction or at its last
// setConnectionLimit with a negative limit.
int processConnectionLimit() {
  return static_cast<int>(wendrik::platform::wholeSetting("port.max_connections"));
}

}  // namespace

// Prints 64 random bits and the low 32 bits of a second draw as 16 and 8 hex digits, giving a
// 24-character id. The engine is seeded once, and the mutex keeps concurrent calls from drawing
// from it together.
std::string makeConnectorId() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(mutex);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%08llx",
                static_cast<unsigned long long>(engine()),
                static_cast<unsigned long long>(engine() & 0xffffffffULL));
  return text;
}

PortBase::PortBase(const char* name, const char* portType, const char* dataType)
    : m_rtcout(name),
      m_name(name),
      m_portType(portType),
      m_dataType(dataType),
      m_connectionLimit(processConnectionLimit()),
      m_peerNotifier(std::make_unique<PeerNotifier>(m_rtcout)) {}

// Returns at once for a port that was never activated.
PortBase::~PortBase() { deactivatePort(); }

std::string PortBase::fullName() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_ownerName.empty() ? m_name : m_ownerName + "." + m_name;
}

void PortBase::setOwner(const std::string& ownerName, RTObject_ptr owner) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ownerName = ownerName;
    m_owner = RTObject::_duplicate(owner);
  }
  m_rtcout.setOwner(fullName());
}

void PortBase::attach(const OrbContext& context) { m_context = context; }

// Does nothing once a reference exists. On an unattached port it throws BAD_INV_ORDER.
// activateInterfaces runs after the lock is released.
void PortBase::activatePort() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!CORBA::is_nil(m_objref)) return;
    if (!m_context.attached()) {
      RTC_LOG(m_rtcout, RTL_ERROR, "port %s cannot be activated: it was never attached to an ORB",
              m_name.c_str());
      throw CORBA::BAD_INV_ORDER();
    }
    m_objectId = m_context.poa->activate_object(this);
    CORBA::Object_var obj = m_context.poa->id_to_reference(m_objectId.in());
    m_objref = RTC::PortService::_narrow(obj.in());
  }
  activateInterfaces();
}

// Checks, runs deactivateInterfaces outside the lock, then checks again, since another caller may
// have deactivated the port in between. _retn moves the id out of m_objectId. A port that is
// already inactive reports true.
bool PortBase::deactivatePort() {
  PortableServer::ObjectId_var id;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (CORBA::is_nil(m_objref)) return true;
  }
  deactivateInterfaces();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (CORBA::is_nil(m_objref)) return true;
    id = m_objectId._retn();
    m_objref = RTC::PortService::_nil();
  }
  return m_context.deactivate(this, id.in());
}

// Activates the port if needed, and hands the caller a duplicated reference of its own.
PortService_ptr PortBase::getPortRef() {
  activatePort();
  std::lock_guard<std::mutex> guard(m_mutex);
  return RTC::PortService::_duplicate(m_objref.in());
}

// Goes through getPortRef, so asking this activates the port as a side effect.
bool PortBase::isSelf(PortService_ptr port) {
  if (CORBA::is_nil(port)) return false;
  PortService_var self = getPortRef();
  return port->_is_equivalent(self.in());
}

// The caller owns the returned profile.
PortProfile* PortBase::get_port_profile() {
  auto* profile = new PortProfile;
  profile->name = fullName().c_str();
  profile->port_ref = getPortRef();
  ConnectorProfileList_var connections = get_connector_profiles();
  profile->connector_profiles = connections.in();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    profile->owner = RTObject::_duplicate(m_owner.in());
  }
  setProperty(profile->properties, "port.port_type", m_portType);
  setProperty(profile->properties, "dataport.data_type", m_dataType);
  return profile;
}

// Profiles are copied under the lock. annotateProfiles runs after it is released, because the
// subclasses read their own connector lists there.
ConnectorProfileList* PortBase::get_connector_profiles() {
  auto* list = new ConnectorProfileList;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    list->length(static_cast<CORBA::ULong>(m_profiles.size()));
    for (CORBA::ULong i = 0; i < m_profiles.size(); ++i) (*list)[i] = m_profiles[i];
  }
  annotateProfiles(*list);
  return list;
}

// An unknown id yields an empty profile rather than an error. peerHolds counts on this when it
// compares the returned id.
ConnectorProfile* PortBase::get_connector_profile(const char* connector_id) {
  auto* profile = new ConnectorProfile;
  findConnProfile(connector_id, *profile);
  return profile;
}

bool PortBase::findConnProfile(const char* id, ConnectorProfile& profile) const {
  if (!id) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const auto& p : m_profiles) {
    if (std::strcmp(p.connector_id.in(), id) == 0) {
      profile = p;
      return true;
    }
  }
  return false;
}

// Refuses an id already stored or being connected with BAD_PARAMETER, and a full port with
// PRECONDITION_NOT_MET.
ReturnCode_t PortBase::addConnectorProfile(const ConnectorProfile& profile) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (holdsLocked(profile.connector_id.in())) return BAD_PARAMETER;
  if (!hasRoomLocked()) return RTC::PRECONDITION_NOT_MET;
  m_profiles.push_back(profile);
  return RTC_OK;
}

ReturnCode_t PortBase::prepareEnd(const ConnectorProfile& profile, ConnectorSettings& settings) {
  std::string error;
  if (!ConnectorSettings::parse(profile.properties, settings, error)) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: %s", error.c_str());
    return BAD_PARAMETER;
  }
  if (!m_context.attached()) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: the port is not attached to an ORB");
    return RTC::PRECONDITION_NOT_MET;
  }
  return RTC_OK;
}

// The reason goes into dataport.error, so the caller sees it in the profile it gets back.
ReturnCode_t PortBase::refuse(ConnectorProfile& profile, const std::string& reason,
                              ReturnCode_t code) {
  RTC_LOG(m_rtcout, RTL_WARN, "connection refused: %s", reason.c_str());
  setProperty(profile.properties, "dataport.error", reason);
  return code;
}

ReturnCode_t PortBase::connect(ConnectorProfile& profile) {
  if (profile.ports.length() != 2) {
    return refuse(profile, "a connection joins exactly two ports, got " +
                               std::to_string(profile.ports.length()));
  }
  ConnectorSettings settings;
  std::string error;
  if (!ConnectorSettings::parse(profile.properties, settings, error)) return refuse(profile, error);

  // Learn both ends; each is asked with the control time-out so a dead peer cannot hang us.
  PortService_var ends[2];
  std::string types[2], dataTypes[2], names[2];
  bool selfFound = false;
  // This port's own end is answered locally. Only a remote end costs a call, bounded by the
  // control time-out.
  for (CORBA::ULong i = 0; i < 2; ++i) {
    ends[i] = RTC::PortService::_duplicate(profile.ports[i]);
    if (CORBA::is_nil(ends[i])) return refuse(profile, "a port reference is nil");
    if (isSelf(ends[i])) {
      selfFound = true;
      types[i] = m_portType;
      dataTypes[i] = m_dataType;
      names[i] = fullName();
      continue;
    }
    try {
      m_context.applyControlTimeout(ends[i].in());
      PortProfile_var peer = ends[i]->get_port_profile();
      types[i] = findProperty(peer->properties, "port.port_type");
      dataTypes[i] = findProperty(peer->properties, "dataport.data_type");
      names[i] = peer->name.in();
    } catch (const CORBA::Exception& e) {
      return refuse(profile, "the peer port cannot be reached: " + describeException(e));
    }
  }
  if (!selfFound) return refuse(profile, "this port is not one of the two ports");
  // With types {"DataInPort", "DataOutPort"}, out is 1 and in is 0. Two output ports leave in at
  // -1 and the connection is refused.
  const int out = types[0] == "DataOutPort" ? 0 : (types[1] == "DataOutPort" ? 1 : -1);
  const int in = types[0] == "DataInPort" ? 0 : (types[1] == "DataInPort" ? 1 : -1);
  if (out < 0 || in < 0 || out == in) {
    return refuse(profile, "a connection joins one output and one input port (" + names[0] +
                               " is " + types[0] + ", " + names[1] + " is " + types[1] + ")");
  }
  if (dataTypes[0] != dataTypes[1]) {
    return refuse(profile, "data types differ: " + names[out] + " sends " + dataTypes[out] +
                               ", " + names[in] + " takes " + dataTypes[in]);
  }
  // A given id is checked only against this port. Each end checks it again in its own
  // notify_connect.
  if (std::strlen(profile.connector_id.in()) == 0) {
    profile.connector_id = makeConnectorId().c_str();
  } else if (holds(profile.connector_id.in())) {
    return refuse(profile, idInUse(profile.connector_id.in()));
  }
  if (std::strlen(profile.name.in()) == 0) profile.name = profile.connector_id;
  setProperty(profile.properties, "dataport.data_type", m_dataType);

  // Remote failures become RTC_ERROR, with the exception text put in dataport.error.
  auto notify = [&](int i) -> ReturnCode_t {
    if (isSelf(ends[i])) return notify_connect(profile);
    try {
      return ends[i]->notify_connect(profile);
    } catch (const CORBA::Exception& e) {
      setProperty(profile.properties, "dataport.error",
                  "the peer port failed: " + describeException(e));
      return RTC_ERROR;
    }
  };
  // The input end goes first because its notify_connect writes the receiving end's reference into
  // the profile, which the output end then reads in subscribeInterfaces.
  ReturnCode_t result = notify(in);
  if (result != RTC_OK) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection %s refused by the input port",
            profile.connector_id.in());
    return result;
  }
  result = notify(out);
  if (result != RTC_OK) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection %s refused by the output port",
            profile.connector_id.in());
    // Undoes the input end that already accepted. A failure to tell a remote input end is ignored,
    // since the connection is refused either way.
    if (isSelf(ends[in])) {
      notify_disconnect(profile.connector_id);
    } else {
      try {
        ends[in]->notify_disconnect(profile.connector_id);
      } catch (const CORBA::Exception&) {
      }
    }
    return result;
  }
  RTC_LOG(m_rtcout, RTL_INFO, "connected %s: %s -> %s", profile.connector_id.in(),
          names[out].c_str(), names[in].c_str());
  return RTC_OK;
}

std::string PortBase::idInUse(const std::string& id) const {
  return "connection id '" + id + "' is already in use on " + fullName() +
         "; leave the id empty to have one made";
}

bool PortBase::holds(const char* id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return holdsLocked(id);
}

// The caller holds m_mutex. Both stored and in-progress ids count as held.
bool PortBase::holdsLocked(const char* id) const {
  for (const auto& p : m_profiles) {
    if (std::strcmp(p.connector_id.in(), id) == 0) return true;
  }
  return m_connecting.count(id) != 0;
}

// With a limit of 32, 30 stored profiles plus 2 being connected leave no room.
bool PortBase::hasRoomLocked() const {
  return m_profiles.size() + m_connecting.size() < static_cast<size_t>(m_connectionLimit);
}

// fullName takes m_mutex itself, so it is called only after the guard is released; std::mutex is
// not recursive.
std::string PortBase::limitReached() const {
  int limit;
  bool fromSetting;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    limit = m_connectionLimit;
    fromSetting = m_limitIsProcess;
  }
  return fullName() + " takes at most " + std::to_string(limit) + " connection(s)" +
         (fromSetting ? " (setting port.max_connections)" : "") + "; disconnect one first";
}

ReturnCode_t PortBase::notify_connect(ConnectorProfile& profile) {
  const std::string id = profile.connector_id.in();
  if (id.empty()) return refuse(profile, "a connection needs an id");
  // A cheap early refusal; the claim below checks room again under the same lock as the id.
  if (_publishInterfaces() != RTC_OK) {
    return refuse(profile, limitReached(), RTC::PRECONDITION_NOT_MET);
  }
  enum { Claimed, Taken, Full } claim = Claimed;
  {
    // Claimed before the end is set up, so that two requests racing each other
    // can neither share an id nor both take the last free place.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (holdsLocked(id.c_str())) {
      claim = Taken;
    } else if (!hasRoomLocked()) {
      claim = Full;
    } else {
      m_connecting.insert(id);
    }
  }
  if (claim == Taken) return refuse(profile, idInUse(id));
  if (claim == Full) return refuse(profile, limitReached(), RTC::PRECONDITION_NOT_MET);
  // isOutPort selects which of the two subclass hooks sets up this end.
  ReturnCode_t result = isOutPort() ? subscribeInterfaces(profile) : publishInterfaces(profile);
  if (result == RTC_OK) {
    result = connectNext(profile);
    // A failed connectNext undoes the end just set up, so nothing of it remains.
    if (result != RTC_OK) unsubscribeInterfaces(profile);
  }
  // The claim is released and the profile stored under one lock, so the id never looks free in
  // between.
  std::lock_guard<std::mutex> guard(m_mutex);
  m_connecting.erase(id);
  if (result != RTC_OK) return result;
  m_profiles.push_back(profile);
  return RTC_OK;
}

ReturnCode_t PortBase::disconnect(const char* connector_id) {
  ConnectorProfile profile;
  if (!findConnProfile(connector_id, profile)) {
    RTC_LOG(m_rtcout, RTL_WARN, "disconnect: no connection '%s'", connector_id ? connector_id : "");
    return BAD_PARAMETER;
  }
  // The sending end goes first: a record sent to a receiving end already gone would look
  // like a lost peer to the sender, which would warn and drop the connection itself.
  const std::vector<PortService_var> peers = peersOf(profile);
  ReturnCode_t result = RTC_OK;
  // Each branch tells the sending end first, either the peer when this port receives or this port
  // itself when it sends.
  if (m_portType == "DataInPort") {
    tellPeersDisconnected(peers, connector_id, m_context, m_rtcout);
    result = notify_disconnect(connector_id);
  } else {
    result = notify_disconnect(connector_id);
    tellPeersDisconnected(peers, connector_id, m_context, m_rtcout);
  }
  // Gone in the meantime (dropped as lost at this end): removed, as asked.
  return result == BAD_PARAMETER ? RTC_OK : result;
}

// Removes this end at once, unlike disconnect, and leaves telling the peers to the PeerNotifier
// thread so the calling thread never waits on them. An unknown id returns BAD_PARAMETER with
// nothing queued.
ReturnCode_t PortBase::dropLostConnection(const char* connector_id) {
  ConnectorProfile profile;
  if (!findConnProfile(connector_id, profile)) return BAD_PARAMETER;
  const ReturnCode_t result = notify_disconnect(connector_id);
  m_peerNotifier->notifyDisconnect(peersOf(profile), connector_id, m_context);
  return result;
}

// Returns Unknown when this port has no such profile or a peer raises an exception that isPeerLost
// does not accept. Returns Gone at the first peer that answers with another id, which includes the
// empty id given for an unknown connection, or that counts as lost. Returns Holds only when every
// peer answers with the id; a profile with no peers also yields Holds.
PortBase::PeerHold PortBase::peerHolds(const char* connector_id, std::string& why) {
  ConnectorProfile profile;
  if (!findConnProfile(connector_id, profile)) return PeerHold::Unknown;
  for (const auto& peer : peersOf(profile)) {
    try {
      m_context.applyControlTimeout(peer.in());
      ConnectorProfile_var held = peer->get_connector_profile(connector_id);
      if (std::strcmp(held->connector_id.in(), connector_id) != 0) {
        why = "its port no longer holds the connection";
        return PeerHold::Gone;
      }
    } catch (const CORBA::Exception& e) {
      if (!isPeerLost(e)) return PeerHold::Unknown;
      why = "its port cannot be reached: " + describeException(e);
      return PeerHold::Gone;
    }
  }
  return PeerHold::Holds;
}

// Leaves out nil references and this port's own, so the result holds only the other ends.
std::vector<PortService_var> PortBase::peersOf(const ConnectorProfile& profile) {
  std::vector<PortService_var> peers;
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    PortService_ptr port = profile.ports[i];
    if (CORBA::is_nil(port) || isSelf(port)) continue;
    peers.push_back(RTC::PortService::_duplicate(port));
  }
  return peers;
}

// The profile is taken out under the lock and the end is torn down outside it. A second call for
// the same id finds nothing and returns BAD_PARAMETER.
ReturnCode_t PortBase::notify_disconnect(const char* connector_id) {
  ConnectorProfile profile;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool found = false;
    for (auto it = m_profiles.begin(); it != m_profiles.end(); ++it) {
      if (std::strcmp(it->connector_id.in(), connector_id) == 0) {
        profile = *it;
        m_profiles.erase(it);
        found = true;
        break;
      }
    }
    if (!found) return BAD_PARAMETER;
  }
  unsubscribeInterfaces(profile);
  disconnectNext(profile);
  RTC_LOG(m_rtcout, RTL_INFO, "disconnected %s", connector_id);
  return RTC_OK;
}

// The ids are copied first because each disconnect erases from m_profiles. The individual results
// are ignored.
ReturnCode_t PortBase::disconnect_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& p : m_profiles) ids.emplace_back(p.connector_id.in());
  }
  for (const auto& id : ids) disconnect(id.c_str());
  return RTC_OK;
}

ReturnCode_t PortBase::publishInterfaces(ConnectorProfile&) { return RTC_OK; }
ReturnCode_t PortBase::connectNext(ConnectorProfile&) { return RTC_OK; }
ReturnCode_t PortBase::disconnectNext(ConnectorProfile&) { return RTC_OK; }
ReturnCode_t PortBase::subscribeInterfaces(ConnectorProfile&) { return RTC_OK; }
void PortBase::unsubscribeInterfaces(const ConnectorProfile&) {}
// A negative limit means the process setting, and limitReached then names that setting. A limit
// below the current count drops nothing; it only refuses new connections.
void PortBase::setConnectionLimit(int limit) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_limitIsProcess = limit < 0;
  m_connectionLimit = limit < 0 ? processConnectionLimit() : limit;
}

ReturnCode_t PortBase::_publishInterfaces() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return hasRoomLocked() ? RTC_OK : RTC::PRECONDITION_NOT_MET;
}

void PortBase::setOnConnectionLost(ConnectionLostListener listener) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_onConnectionLost = std::move(listener);
}

bool PortBase::hasConnectionLostListener() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<bool>(m_onConnectionLost);
}

// The listener is copied under the lock and called outside it, so it can call back into methods of
// this port that take m_mutex.
void PortBase::callConnectionLostListener(const ConnectorProfile& profile) {
  ConnectionLostListener listener;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    listener = m_onConnectionLost;
  }
  if (listener) listener(profile);
}

}  // namespace RTC
