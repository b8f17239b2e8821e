#pragma once

// The page-side scripts of the web view helper.
//
// A bound function lives on the page's `window` (the page's own script world), but the call is
// posted to the helper from an isolated script world that the page cannot reach. The two worlds
// share only the document, so they talk through two DOM events whose details are JSON texts:
//
//   "tavik-call"    page world -> bridge world   {"id": n, "name": "clientX", "args": [...]}
//   "tavik-answer"  bridge world -> page world   {"id": n, "ok": true, "json": "<answer JSON>"}
//                                                {"id": n, "ok": false}
//
// The bridge world adds the origin of its own document (`self.origin`, which a sandboxed frame
// reports as "null"), so the origin the application sees cannot be forged by the page: a script of
// another origin can only ever dispatch events to its own document.

namespace tavik::webview
{
/** Name of the isolated script world and of its message handler. */
inline constexpr const char* bridgeWorld = "tavik-bridge";
inline constexpr const char* bridgeHandler = "tavikInvoke";

/** Runs at the start of every document of every frame, in the bridge world. */
inline constexpr const char* bridgeWorldScript = R"JS((function () {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.tavikInvoke;
    if (!handler)
        return;
    function answer (reply) {
        document.dispatchEvent (new CustomEvent ("tavik-answer", { detail: JSON.stringify (reply) }));
    }
    document.addEventListener ("tavik-call", function (event) {
        var request;
        try { request = JSON.parse (event.detail); } catch (e) { return; }
        if (! request || typeof request.id !== "number" || typeof request.name !== "string"
            || ! Array.isArray (request.args))
            return;
        var origin = typeof self.origin === "string" ? self.origin : location.origin;
        handler.postMessage (JSON.stringify ({ "function": request.name, "origin": origin, "args": request.args }))
            .then (function (json) { answer ({ id: request.id, ok: true, json: String (json) }); },
                   function () { answer ({ id: request.id, ok: false }); });
    });
})();)JS";

/** Runs at the start of every document of every frame, in the page world, once per bound name;
    NAME_LITERAL is replaced by the name as a JSON string literal. */
inline constexpr const char* bindingScriptTemplate = R"JS((function () {
    var bridge = window.__tavikBridge;
    if (! bridge) {
        var pending = {};
        var nextId = 1;
        document.addEventListener ("tavik-answer", function (event) {
            var reply;
            try { reply = JSON.parse (event.detail); } catch (e) { return; }
            var call = reply && pending[reply.id];
            if (! call)
                return;
            delete pending[reply.id];
            if (! reply.ok)
                return call.reject();
            var value;
            try { value = JSON.parse (reply.json); } catch (e) { return call.reject(); }
            call.resolve (value);
        });
        bridge = {
            call: function (name, args) {
                return new Promise (function (resolve, reject) {
                    var id = nextId++;
                    pending[id] = { resolve: resolve, reject: reject };
                    document.dispatchEvent (new CustomEvent ("tavik-call",
                        { detail: JSON.stringify ({ id: id, name: name, args: args }) }));
                });
            }
        };
        Object.defineProperty (window, "__tavikBridge", { value: bridge });
    }
    var name = NAME_LITERAL;
    window[name] = function () { return bridge.call (name, Array.prototype.slice.call (arguments)); };
})();)JS";
} // namespace tavik::webview
