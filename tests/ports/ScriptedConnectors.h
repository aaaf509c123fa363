// Connectors whose statuses a test scripts, for the ports' own logic.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rtc/InPortBase.h"
#include "rtc/OutPortBase.h"
#include "transport/InPortConnector.h"
#include "transport/OutPortConnector.h"

// Fills both the name and the connector id with `id` and leaves every other profile field at its
// default.
inline RTC::ConnectorProfile makeProfile(const std::string& id) {
  RTC::ConnectorProfile profile;
  profile.name = id.c_str();
  profile.connector_id = id.c_str();
  return profile;
}

// Keeps the bytes of every write and the stream it was handed, and answers from a status script.
class ScriptedOutConnector : public RTC::OutPortConnector {
 public:
  ScriptedOutConnector(const std::string& id, bool little, std::vector<Enum> script = {})
      : OutPortConnector(makeProfile(id), little), m_script(script.begin(), script.end()) {}
  Enum write(cdrMemoryStream& data) override {
    const auto* p = static_cast<const unsigned char*>(data.bufPtr());
    received.emplace_back(p, p + data.bufSize());
    streams.push_back(&data);
    // With no script every write succeeds. The last scripted status is never popped, so {PORT_OK,
    // X} answers OK once and then X for good.
    if (m_script.empty()) return PORT_OK;
    const Enum status = m_script.front();
    if (m_script.size() > 1) m_script.pop_front();
    return status;
  }
  bool keepsStream() const override { return keeps; }
  std::vector<std::vector<unsigned char>> received;
  // Only the address is kept, so tests can compare streams across writes, for example whether the
  // port reused one.
  std::vector<const cdrMemoryStream*> streams;  // the stream each write was handed
  bool keeps = false;  // stands for a connector that keeps the stream past write()

 private:
  std::deque<Enum> m_script;
};

// Adds a scripted connection to a port as the framework would.
template <class Port, class Connector>
std::shared_ptr<Connector> addScripted(Port& port, std::shared_ptr<Connector> connector) {
  // The connection is made under the connector's own id. The connector is returned so the test can
  // inspect what it received.
  EXPECT_EQ(port.addConnection(makeProfile(connector->id()), connector), RTC::RTC_OK);
  return connector;
}

// Reports a fixed readable count and answers every read with one fixed status.
class ScriptedInConnector : public RTC::InPortConnector {
 public:
  ScriptedInConnector(const std::string& id, CORBA::Long readableCount, Enum status,
                      std::vector<unsigned char> record = {}, bool little = true)
      : InPortConnector(makeProfile(id)),
        m_readable(readableCount),
        m_status(status),
        m_record(std::move(record)),
        m_little(little) {}
  CORBA::Long readable() const override { return m_readable; }
  // Every call is counted. Only on PORT_OK are the record's bytes appended and the byte order set,
  // and the readable count then drops by one but never below zero.
  Enum read(cdrMemoryStream& data) override {
    ++reads;
    if (m_status == PORT_OK) {
      data.put_octet_array(m_record.data(), static_cast<int>(m_record.size()));
      data.setByteSwapFlag(m_little);
      if (m_readable > 0) --m_readable;
    }
    return m_status;
  }
  int reads = 0;

 private:
  CORBA::Long m_readable;
  Enum m_status;
  std::vector<unsigned char> m_record;
  bool m_little;
};
