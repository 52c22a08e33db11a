#pragma once

#include "fb/BrowserHost.h"

#include <functional>
#include <string>

namespace skyvue::host {

// The browser host of one embedded instance: page script through the page's evaluator, console
// lines to the instance's console.
class HostBrowser : public FB::BrowserHost {
public:
    using Evaluator = std::function<FB::variant(const std::string&)>;  // throws script_error
    using ConsoleWriter = std::function<void(const std::string&)>;

    HostBrowser(Evaluator evaluate, ConsoleWriter console);

    FB::variant evaluateJavaScript(const std::string& script) override;

protected:
    void writeConsole(const std::string& text) override;

private:
    Evaluator m_evaluate;
    ConsoleWriter m_console;
};

}  // namespace skyvue::host
