#include "InProcess.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "transport/InPortConnector.h"
#include "rtc/Manager.h"
#include "transport/OutPortConnector.h"

namespace bench {
namespace {

RTC::CameraImage makeRecord(const FrameSize& size) {
  RTC::CameraImage record{};
  record.width = static_cast<CORBA::UShort>(size.width);
  record.height = static_cast<CORBA::UShort>(size.height);
  record.pixels.length(static_cast<CORBA::ULong>(size.bytes()));
  std::memset(record.pixels.get_buffer(), 0x5a, size.bytes());
  return record;
}

void memcpyFrame(benchmark::State& state, FrameSize size) {
  std::vector<char> from(size.bytes(), 1), to(size.bytes(), 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// What an output connector does per record: encode into its reused stream.
void encodeRecord(benchmark::State& state, FrameSize size) {
  const RTC::CameraImage record = makeRecord(size);
  cdrMemoryStream stream(CORBA::ULong(0), true);
  for (auto _ : state) {
    stream.rewindPtrs();
    record >>= stream;
    benchmark::DoNotOptimize(stream.bufPtr());
  }
}

// What an input port does per record: decode into the bound record.
void decodeRecord(benchmark::State& state, FrameSize size) {
  const RTC::CameraImage source = makeRecord(size);
  cdrMemoryStream encoded;
  source >>= encoded;
  RTC::CameraImage record{};
  for (auto _ : state) {
    cdrMemoryStream in(encoded.bufPtr(), encoded.bufSize());
    record <<= in;
    benchmark::DoNotOptimize(record.pixels.get_buffer());
  }
}

RTC::ConnectorProfile benchProfile() {
  RTC::ConnectorProfile profile;
  profile.name = "bench";
  profile.connector_id = "bench";
  return profile;
}

// The receiving side of one record without the network: the ORB's buffer of
// received bytes (one copy here, as the socket's read would make), handed to
// the input connector, then InPort::read decoding into the bound record.
void receiveRecord(benchmark::State& state, FrameSize size) {
  const RTC::CameraImage source = makeRecord(size);
  cdrMemoryStream encoded;
  encoded.setByteSwapFlag(RTC::hostIsLittleEndian());
  source >>= encoded;
  const auto length = static_cast<CORBA::ULong>(encoded.bufSize());
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> port("bench", image);
  RTC::ConnectorSettings settings;
  settings.littleEndian = RTC::hostIsLittleEndian();
  auto connector =
      std::make_shared<RTC::CorbaInPortConnector>(benchProfile(), settings, RTC::OrbContext(),
                                                  port.log());
  port.addConnection(benchProfile(), connector);
  for (auto _ : state) {
    CORBA::Octet* buffer = Wendrik::CdrData::allocbuf(length);
    std::memcpy(buffer, encoded.bufPtr(), length);
    Wendrik::CdrData data(length, length, buffer, true);
    connector->put(data);
    if (!port.read()) state.SkipWithError("read failed");
  }
}

// A transport object in this process that takes every record and does nothing.
class NullTransport : public POA_Wendrik::InPortCdr {
 public:
  Wendrik::PortStatus put(const Wendrik::CdrData&) override { return Wendrik::PORT_OK; }
};

Wendrik::InPortCdr_ptr nullTransport() {
  static Wendrik::InPortCdr_var ref = [] {
    PortableServer::POA_var poa = RTC::Manager::instance().getPOA();
    PortableServer::ObjectId_var id = poa->activate_object(new NullTransport);
    CORBA::Object_var obj = poa->id_to_reference(id.in());
    return Wendrik::InPortCdr::_narrow(obj.in());
  }();
  return ref.in();
}

// The sending side of one record without the network: OutPort::write through a
// connector whose transport object lives in this process (a call without
// marshalling), so what is left is the encoding and, async, the hand-over.
void writeRecord(benchmark::State& state, FrameSize size, bool async) {
  RTC::CameraImage image = makeRecord(size);
  RTC::OutPort<RTC::CameraImage> port("bench", image);
  RTC::ConnectorSettings settings;
  settings.littleEndian = RTC::hostIsLittleEndian();
  settings.async = async;
  port.addConnection(benchProfile(), std::make_shared<RTC::CorbaOutPortConnector>(
                                         benchProfile(), settings, nullTransport()));
  for (auto _ : state) {
    if (!port.write()) state.SkipWithError("write failed");
  }
}

class Collector : public benchmark::BenchmarkReporter {
 public:
  explicit Collector(InProcessRates& out) : m_out(out) {}
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.real_accumulated_time <= 0) continue;
      // Names are "<what>/<size>".
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      m_out[name.substr(slash + 1)][name.substr(0, slash)] =
          static_cast<double>(run.iterations) / run.real_accumulated_time;
    }
  }

 private:
  InProcessRates& m_out;
};

}  // namespace

InProcessRates runInProcess(const std::vector<FrameSize>& sizes, double minSeconds) {
  benchmark::ClearRegisteredBenchmarks();
  for (const auto& size : sizes) {
    benchmark::RegisterBenchmark(("memcpy/" + size.name()).c_str(), memcpyFrame, size);
    benchmark::RegisterBenchmark(("encode/" + size.name()).c_str(), encodeRecord, size);
    benchmark::RegisterBenchmark(("decode/" + size.name()).c_str(), decodeRecord, size);
    benchmark::RegisterBenchmark(("receive/" + size.name()).c_str(), receiveRecord, size);
    benchmark::RegisterBenchmark(("write sync/" + size.name()).c_str(), writeRecord, size, false);
    benchmark::RegisterBenchmark(("write async/" + size.name()).c_str(), writeRecord, size, true);
  }
  std::string minTime = "--benchmark_min_time=" + std::to_string(minSeconds);
  std::vector<char*> argv = {const_cast<char*>("wendrik-bench"), &minTime[0], nullptr};
  int argc = 2;
  benchmark::Initialize(&argc, argv.data());
  InProcessRates rates;
  Collector collector(rates);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::ClearRegisteredBenchmarks();
  return rates;
}

}  // namespace bench
