#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "call_limits.hpp"

namespace pavon7_shell {

namespace {

// fetch, Headers and JSON are taken before the page's scripts run, so replacing those globals
// later does not change how calls go out. That does not hide the key: script in the page can
// still read it (a hook on Headers.prototype.set sees it). The key only marks calls as this
// run's; what keeps foreign script from the commands is the window's lock to the page's own
// origin and the page's content security policy. Failures reject with the plain text the
// native side sent (the page shows it as it is).
constexpr std::string_view SCRIPT = R"JS((() => {
  'use strict';
  const KEY = @KEY@;
  const fetchNative = window.fetch.bind(window);
  const HeadersNative = window.Headers;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const encoder = new TextEncoder();
  const encode = encoder.encode.bind(encoder);
  const handlers = new Map();
  const limits = new Map(@LIMITS@);

  async function invoke(command, args, options) {
    const headers = new HeadersNative(options && options.headers ? options.headers : undefined);
    // WebKit copies a body whole before the native side sees it: an oversized call stops here.
    // The native side holds the same caps and refuses from the declared length, before reading.
    const limit = limits.get(String(command));
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers.set('content-type', 'application/octet-stream');
    } else {
      const text = toJson(args === undefined ? {} : args);
      // Its UTF-8 form is at least as long: no need to encode a text that is too long already.
      if (limit && text.length > limit[0]) throw limit[1];
      body = encode(text);
      headers.set('content-type', 'application/json');
    }
    if (limit && body.byteLength > limit[0]) {
      throw limit[1] + '; this call has ' + body.byteLength + ' bytes';
    }
    headers.set('@LENGTH@', String(body.byteLength));
    headers.set('x-pavon7-invoke-key', KEY);
    let response;
    try {
      response = await fetchNative('/ipc/' + encodeURIComponent(String(command)),
                                   {method: 'POST', headers, body, cache: 'no-store'});
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const text = await response.text();
    if (!response.ok) throw text;
    return text === '' ? null : fromJson(text);
  }

  function listen(event, handler) {
    const name = String(event);
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    return Promise.resolve(() => { handlers.get(name).delete(handler); });
  }

  function emit(event, payloadJson) {
    const list = handlers.get(String(event));
    if (!list) return;
    const payload = fromJson(payloadJson);
    for (const handler of [...list]) {
      try { handler({event, payload}); } catch (error) { console.error(error); }
    }
  }

  const fixed = {writable: false, configurable: false, enumerable: false};
  Object.defineProperty(window, '__PAVON7__', {...fixed, value: Object.freeze({invoke, listen})});
  Object.defineProperty(window, '@EMIT@', {...fixed, value: emit});
})();
)JS";

void replace(std::string& text, std::string_view marker, std::string_view value) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(SCRIPT);
    replace(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
    replace(script, "@EMIT@", EMIT_FUNCTION);
    replace(script, "@LENGTH@", BODY_LENGTH_HEADER);
    replace(script, "@LIMITS@", bridge_body_limits().dump());
    return script;
}

}  // namespace pavon7_shell
