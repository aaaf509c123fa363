// The connections of a port.  Connections are made and broken on the ORB's
// threads while the component's thread walks the list, so readers take a
// snapshot: a connector stays alive for as long as any snapshot holds it, and
// a walk never sees a position disappear under it.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

template <class Connector>
class ConnectorList {
 public:
  using Pointer = std::shared_ptr<Connector>;
  using Snapshot = std::shared_ptr<const std::vector<Pointer>>;

  ConnectorList() : m_list(std::make_shared<const std::vector<Pointer>>()) {}
  ConnectorList(const ConnectorList&) = delete;
  ConnectorList& operator=(const ConnectorList&) = delete;

  Snapshot snapshot() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_list;
  }
  size_t size() const { return snapshot()->size(); }
  bool empty() const { return size() == 0; }
  Pointer operator[](size_t i) const {
    auto list = snapshot();
    return i < list->size() ? (*list)[i] : Pointer();
  }
  Pointer front() const { return (*this)[0]; }

  void push_back(Pointer connector) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto next = std::make_shared<std::vector<Pointer>>(*m_list);
    next->push_back(std::move(connector));
    m_list = std::move(next);
  }

  // Removes the connector with that id and returns it (null when absent).
  Pointer remove(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto next = std::make_shared<std::vector<Pointer>>(*m_list);
    auto it = std::find_if(next->begin(), next->end(),
                           [&](const Pointer& c) { return c->id() == id; });
    if (it == next->end()) return Pointer();
    Pointer removed = *it;
    next->erase(it);
    m_list = std::move(next);
    return removed;
  }

  Pointer find(const std::string& id) const {
    auto list = snapshot();
    for (const auto& c : *list) {
      if (c->id() == id) return c;
    }
    return Pointer();
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const std::vector<Pointer>> m_list;
};

}  // namespace RTC
