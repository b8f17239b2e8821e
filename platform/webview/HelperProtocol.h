#pragma once

// The messages between the application (platform/WebView) and its web view helper
// (tavik-webview), shared by both ends. Plain C++ without the toolkit: the helper does not link it.
//
// Each side writes one JSON object per line on its pipe. Every message has a "type" member; the
// other members depend on the type.
//
// Application -> helper:
//   {"type": "create", "userAgent": "...", "debug": false, "title": "..."}   always first; answered
//                                             by "ready"; "title" names the window for screen readers
//   {"type": "navigate", "url": "..."}
//   {"type": "addScript", "script": "..."}    run at the start of every document, in every frame
//   {"type": "bind", "name": "..."}           a function on `window` that returns a Promise
//   {"type": "evaluate", "script": "..."}     in the main frame's current document
//   {"type": "reply", "id": 1, "ok": true, "json": "<JSON>"}   answer to an "invoke"
//   {"type": "clearCookies"}
//   {"type": "quit"}                          also on end of input; pending cookie clearing ends first
//
// Helper -> application:
//   {"type": "ready", "window": 12345678}     the GtkPlug's window id
//   {"type": "invoke", "id": 1, "function": "...", "origin": "https://...", "args": [...]}
//   {"type": "loaded", "url": "..."}          a main-frame load finished
//   {"type": "exited", "reason": "..."}       the helper is ending on its own (the engine failed)
//   {"type": "shortcut", "name": "F10"}       a key of the application's window pressed while the page
//                                             has the keyboard: "F10" (the menus), "Ctrl+comma"
//
// Either side skips a line that is not a JSON object and a type it does not know (the helper logs
// them on its standard error stream).

namespace tavik::webview::protocol
{
/** Values of the "type" member. */
namespace type
{
// Application -> helper
inline constexpr const char* create = "create";
inline constexpr const char* navigate = "navigate";
inline constexpr const char* addScript = "addScript";
inline constexpr const char* bind = "bind";
inline constexpr const char* evaluate = "evaluate";
inline constexpr const char* reply = "reply";
inline constexpr const char* clearCookies = "clearCookies";
inline constexpr const char* quit = "quit";

// Helper -> application
inline constexpr const char* ready = "ready";
inline constexpr const char* invoke = "invoke";
inline constexpr const char* loaded = "loaded";
inline constexpr const char* exited = "exited";
inline constexpr const char* shortcut = "shortcut";
} // namespace type

/** Member names. */
namespace key
{
inline constexpr const char* type = "type";
inline constexpr const char* userAgent = "userAgent"; // create: text, empty for the engine's own
inline constexpr const char* debug = "debug";         // create: bool, the developer tools
inline constexpr const char* title = "title";         // create: text, the window's accessible name
inline constexpr const char* url = "url";             // navigate, loaded
inline constexpr const char* script = "script";       // addScript, evaluate
inline constexpr const char* name = "name";           // bind, shortcut
inline constexpr const char* id = "id";               // invoke, reply: int64 call id
inline constexpr const char* ok = "ok";               // reply: bool, false rejects the Promise
inline constexpr const char* json = "json";           // reply: the answer as JSON text
inline constexpr const char* window = "window";       // ready: int64 X window id
inline constexpr const char* function = "function";   // invoke: the bound name called
inline constexpr const char* origin = "origin";       // invoke: origin of the calling document
inline constexpr const char* args = "args";           // invoke: the call's arguments, an array
inline constexpr const char* reason = "reason";       // exited: text for people
} // namespace key
} // namespace tavik::webview::protocol
