#include "core/events.h"

namespace kivro {

std::string Events::dispatch_script(std::string_view name, const OrderedJson& payload,
                                    const std::optional<std::string>& to) {
    // The page's client may not be up yet (a window still loading); then the event is dropped, as any
    // event to a page without a listener is.
    const OrderedJson target = to ? OrderedJson(*to) : OrderedJson(nullptr);
    // Names and labels may come from outside (a window label a page sent): invalid UTF-8 in them is replaced
    // rather than thrown on, as in the payload.
    return "window.__kivro&&window.__kivro.dispatch(" + compact_text(OrderedJson(std::string(name))) + "," +
           compact_text(OrderedJson(compact_text(payload))) + "," + compact_text(target) + ");";
}

void Events::emit(std::string_view name, const OrderedJson& payload, std::optional<std::string> to) {
    if (m_observer) m_observer(name, payload, to);
    const std::string script = dispatch_script(name, payload, to);
    if (to) {
        (void)m_windows.run_script(*to, script);
        return;
    }
    for (const auto& label : m_windows.labels()) (void)m_windows.run_script(label, script);
}

}  // namespace kivro
