#pragma once

#include <variant>
#include <vector>

#include "pavon7/bytes.hpp"
#include "pavon7_gui/shell.hpp"

namespace pavon7_gui {

// Wipes every text value of a JSON tree (customer keys, PINs and seeds travel as texts) and
// leaves null. Object keys are the records' field names and stay as they are. Walks with its
// own stack: the page decides how deep the tree is.
template <typename JsonType>
void wipe_json(JsonType& root) {
    std::vector<JsonType*> pending{&root};
    while (!pending.empty()) {
        JsonType* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            pavon7::wipe(node->template get_ref<typename JsonType::string_t&>());
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
    root = nullptr;
}

// The JSON argument object of a call, wiped once the layer has read its records from it.
inline void wipe_json_body(Call& call) {
    if (auto* json = std::get_if<nlohmann::json>(&call.body)) wipe_json(*json);
}

// Wipes the call's JSON body when the scope ends, on every path out of it.
class BodyWipedOnExit {
  public:
    explicit BodyWipedOnExit(Call& call) : call_(call) {}
    BodyWipedOnExit(const BodyWipedOnExit&) = delete;
    BodyWipedOnExit& operator=(const BodyWipedOnExit&) = delete;
    ~BodyWipedOnExit() { wipe_json_body(call_); }

  private:
    Call& call_;
};

}  // namespace pavon7_gui
