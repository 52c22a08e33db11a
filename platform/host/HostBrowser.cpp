/*
 * Gives one embedded instance its browser host: page script goes to the page's evaluator, and
 * console text goes to the instance.
 */
#include "host/HostBrowser.h"

namespace skyvue::host {

HostBrowser::HostBrowser(Evaluator evaluate, ConsoleWriter console)
    : m_evaluate(std::move(evaluate)), m_console(std::move(console))
{
}

FB::variant HostBrowser::evaluateJavaScript(const std::string& script)
{
    // Page script may only run on the main thread. Calls from other threads get a script error
    // instead.
    if (!isMainThread())
        throw FB::script_error("evaluateJavaScript called off the main thread");
    return m_evaluate(script);
}

void HostBrowser::writeConsole(const std::string& text)
{
    m_console(text);
}

}  // namespace skyvue::host
