// A data port's connection handling: the servant of RTC::PortService.
//
// connect() may be called on either end.  It checks that the request joins one
// output and one input port of the same data type, gives the connection an id,
// lets the input port set up its receiving end (which adds its transport
// object's reference to the profile) and then the output port its sending end.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RTC.hh"
#include "rtc/ConnectorList.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/DataPortStatus.h"
#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"

namespace RTC {

class PeerNotifier;

class PortBase : public virtual POA_RTC::PortService,
                 public virtual CountedServant,
                 public DataPortStatus {
 public:
  using ConnectionLostListener = std::function<void(const ConnectorProfile&)>;

  PortBase(const char* name, const char* portType, const char* dataType);
  ~PortBase() override;
  PortBase(const PortBase&) = delete;
  PortBase& operator=(const PortBase&) = delete;

  // RTC::PortService
  PortProfile* get_port_profile() override;
  ConnectorProfileList* get_connector_profiles() override;
  ConnectorProfile* get_connector_profile(const char* connector_id) override;
  ReturnCode_t connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t disconnect(const char* connector_id) override;
  ReturnCode_t disconnect_all() override;
  ReturnCode_t notify_connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t notify_disconnect(const char* connector_id) override;

  // The port's hooks, in the order a port meets them:
  //   activateInterfaces()      the port has become reachable (activatePort)
  //   _publishInterfaces()      a connection is asked for: RTC_OK while the port
  //                             has room (setConnectionLimit), else PRECONDITION_NOT_MET
  //   publishInterfaces(p)      input side: set up the receiving end, publish it in p
  //   subscribeInterfaces(p)    output side: set up the sending end to what p publishes
  //   connectNext(p)            this end is set up; not RTC_OK undoes it and refuses
  //   unsubscribeInterfaces(p)  a connection ends: take this end down
  //   disconnectNext(p)         this end is down
  //   deactivateInterfaces()    the port is about to leave the ORB (deactivatePort)
  // connect() notifies both ports itself, so connectNext and disconnectNext have
  // no further port to pass the notification to; the defaults do nothing.
  virtual void activateInterfaces() {}
  virtual void deactivateInterfaces() {}
  virtual ReturnCode_t publishInterfaces(ConnectorProfile& profile);
  virtual ReturnCode_t connectNext(ConnectorProfile& profile);
  virtual ReturnCode_t disconnectNext(ConnectorProfile& profile);
  virtual ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile);
  virtual void unsubscribeInterfaces(const ConnectorProfile& profile);
  // At most `limit` connections at a time; a negative limit restores the
  // process's (setting port.max_connections), which every port starts with.
  virtual void setConnectionLimit(int limit);
  virtual ReturnCode_t _publishInterfaces();

  const std::string& getName() const { return m_name; }
  std::string fullName() const;
  const std::string& dataType() const { return m_dataType; }
  const std::string& portType() const { return m_portType; }
  bool isOutPort() const { return m_portType == "DataOutPort"; }

  // A copy of the profile of connection id; false when there is none.
  bool findConnProfile(const char* id, ConnectorProfile& profile) const;
  void setOnConnectionLost(ConnectionLostListener listener);
  bool hasConnectionLostListener() const;
  void callConnectionLostListener(const ConnectorProfile& profile);

  // Hands the port the ORB it serves through; before the port is activated.
  void attach(const OrbContext& context);
  const OrbContext& context() const { return m_context; }
  // Makes the port reachable through the ORB (idempotent) / withdraws it.
  // Activating a port that was never attached raises CORBA::BAD_INV_ORDER.
  void activatePort();
  // False when a call into the port still runs after the context's release bound
  // (OrbContext::deactivate): the port must then not be destroyed.
  bool deactivatePort();
  PortService_ptr getPortRef();
  // The component the port belongs to: its instance name (the prefix of the
  // port's full name) and its reference (nil until the component is activated).
  void setOwner(const std::string& ownerName, RTObject_ptr owner);
  LogStream& log() { return m_rtcout; }

 protected:
  // Ends a connection its connector found lost, without waiting: this end goes
  // at once and the peer is told on another thread (it may not answer for as
  // long as the control time-out allows).
  ReturnCode_t dropLostConnection(const char* connector_id);

  // Whether the other end of a connection still holds it, asked of the peer
  // port with the control time-out.  Gone: the peer's process or port is gone,
  // or it no longer holds the connection (why says which); Unknown: no answer
  // in time, or no such connection here.
  enum class PeerHold { Holds, Gone, Unknown };
  PeerHold peerHolds(const char* connector_id, std::string& why);

  // Lets a port add what it alone knows to the profiles it lists (in the order
  // of the connections); called without the port's lock.
  virtual void annotateProfiles(ConnectorProfileList& /*profiles*/) {}

  // Records the profile of a connection made inside this process.  Nothing is
  // recorded when the port already has a connection of that id (BAD_PARAMETER)
  // or has reached its connection limit (PRECONDITION_NOT_MET).
  ReturnCode_t addConnectorProfile(const ConnectorProfile& profile);

  // A connection made inside this process: its profile, then its connector.
  template <class Connector>
  ReturnCode_t addConnectionTo(ConnectorList<Connector>& list, const ConnectorProfile& profile,
                               std::shared_ptr<Connector> connector) {
    if (!connector || connector->id() != profile.connector_id.in()) return BAD_PARAMETER;
    const ReturnCode_t result = addConnectorProfile(profile);
    if (result == RTC_OK) list.push_back(std::move(connector));
    return result;
  }

  // Before a port sets up its end of a connection: the connection's properties
  // parsed into settings, and the port attached to an ORB.  Not RTC_OK: refused,
  // with a log line saying why.
  ReturnCode_t prepareEnd(const ConnectorProfile& profile, ConnectorSettings& settings);

  LogStream m_rtcout;

 private:
  bool isSelf(PortService_ptr port);
  // The other ports of a connection.
  std::vector<PortService_var> peersOf(const ConnectorProfile& profile);
  // True when the port holds, or is setting up, a connection of that id.
  bool holds(const char* id) const;
  bool holdsLocked(const char* id) const;
  std::string idInUse(const std::string& id) const;
  ReturnCode_t refuse(ConnectorProfile& profile, const std::string& reason,
                      ReturnCode_t code = BAD_PARAMETER);
  bool hasRoomLocked() const;
  std::string limitReached() const;

  const std::string m_name;
  const std::string m_portType;
  const std::string m_dataType;
  OrbContext m_context;
  mutable std::mutex m_mutex;
  std::string m_ownerName;
  RTObject_var m_owner;
  std::vector<ConnectorProfile> m_profiles;
  std::set<std::string> m_connecting;  // ids whose end is being set up
  ConnectionLostListener m_onConnectionLost;
  PortableServer::ObjectId_var m_objectId;
  PortService_var m_objref;
  int m_connectionLimit;
  bool m_limitIsProcess = true;  // the limit is the setting's, not the port's own
  std::unique_ptr<PeerNotifier> m_peerNotifier;
};

// Makes a fresh connection id.
std::string makeConnectorId();

}  // namespace RTC
