// tavik-webview: the browser engine of the application's web view, run in a process of its own.
//
//   tavik-webview [--in-fd N] [--out-fd N]
//
// The application starts this program and talks to it through two pipes (standard input and output
// unless other descriptors are given), one JSON object per line. The browser is shown in a GtkPlug
// whose X window id is reported, so that the application can embed it in its own window.
//
// The messages are described in HelperProtocol.h.
//
// Diagnostics go to the standard error stream, which the application shares.

#include "base/JsonDepth.h"
#include "platform/webview/BridgeScripts.h"
#include "platform/webview/HelperProtocol.h"
#include "platform/Redaction.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <json-glib/json-glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <ftw.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace type = tavik::webview::protocol::type;
namespace key = tavik::webview::protocol::key;

struct Helper
{
    int inFd = 0;
    int outFd = 1;
    std::string input;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebsiteDataManager* dataManager = nullptr;

    std::set<std::string> boundNames;
    struct PendingCall
    {
        WebKitScriptMessageReply* reply;
        JSCContext* context; // the engine's context of the call, in which the answer is made
    };
    std::map<gint64, PendingCall> pendingCalls;
    gint64 nextCallId = 1;
    int pendingCookieClears = 0;
    bool quitting = false;
    bool exiting = false;
};

Helper helper;

/** Prints a line on the error stream, which the parent shares: a page address in it (the page's
    own one carries the login token) loses its token. */
void logError (const std::string& text)
{
    std::fprintf (stderr, "tavik-webview: %s\n", varno::platform::redactToken (text).c_str());
}

/** Writes one message line; a parent that went away ends the helper. */
void send (JsonObject* message)
{
    auto* root = json_node_new (JSON_NODE_OBJECT);
    json_node_set_object (root, message);
    auto* generator = json_generator_new();
    json_generator_set_root (generator, root);
    gchar* text = json_generator_to_data (generator, nullptr);
    g_object_unref (generator);
    json_node_unref (root);

    std::string line (text != nullptr ? text : "{}");
    g_free (text);
    line += '\n';

    const char* data = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        const auto written = ::write (helper.outFd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            helper.quitting = true;
            if (gtk_main_level() > 0)
                gtk_main_quit();
            return;
        }
        data += written;
        left -= (size_t) written;
    }
}

JsonObject* newMessage (const char* messageType)
{
    auto* message = json_object_new();
    json_object_set_string_member (message, key::type, messageType);
    return message;
}

/** Parses one JSON object; null when the text is not one or nests deeper than the client reads
    (the parser recurses once per level). The caller unrefs the result. */
JsonObject* parseObject (const char* text)
{
    if (varno::jsonTooDeepAt (text) != std::string_view::npos)
        return nullptr;
    auto* parser = json_parser_new();
    JsonObject* result = nullptr;
    if (json_parser_load_from_data (parser, text, -1, nullptr))
        if (auto* root = json_parser_get_root (parser); root != nullptr && JSON_NODE_HOLDS_OBJECT (root))
            result = json_object_ref (json_node_get_object (root));
    g_object_unref (parser);
    return result;
}

std::string stringProperty (JsonObject* object, const char* name)
{
    return json_object_get_string_member_with_default (object, name, "");
}

bool boolProperty (JsonObject* object, const char* name)
{
    return json_object_get_boolean_member_with_default (object, name, FALSE);
}

gint64 intProperty (JsonObject* object, const char* name)
{
    return json_object_get_int_member_with_default (object, name, -1);
}

/** `text` as a JSON (and so JavaScript) string literal. */
std::string stringLiteral (const std::string& text)
{
    auto* node = json_node_init_string (json_node_alloc(), text.c_str());
    auto* generator = json_generator_new();
    json_generator_set_root (generator, node);
    gchar* literal = json_generator_to_data (generator, nullptr);
    std::string result (literal);
    g_free (literal);
    g_object_unref (generator);
    json_node_unref (node);
    return result;
}

void exitWithReason (const char* reason)
{
    if (helper.exiting)
        return;
    helper.exiting = true;
    logError (reason);
    auto* message = newMessage (type::exited);
    json_object_set_string_member (message, key::reason, reason);
    send (message);
    json_object_unref (message);
    helper.quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void quitWhenIdle()
{
    if (helper.quitting && helper.pendingCookieClears == 0 && gtk_main_level() > 0)
        gtk_main_quit();
}

//==================================================================================================
// Engine callbacks

gboolean onInvoke (WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    // Only the bridge world's script reaches this handler; it posts {"function", "origin", "args"}.
    if (! jsc_value_is_string (value))
        return FALSE;

    gchar* text = jsc_value_to_string (value);
    auto* call = parseObject (text);
    g_free (text);
    if (call == nullptr)
        return FALSE;

    if (helper.boundNames.count (stringProperty (call, key::function)) == 0)
    {
        json_object_unref (call);
        webkit_script_message_reply_return_error_message (reply, "unknown function");
        return TRUE;
    }

    const auto id = helper.nextCallId++;
    helper.pendingCalls[id] = { webkit_script_message_reply_ref (reply),
                                JSC_CONTEXT (g_object_ref (jsc_value_get_context (value))) };

    json_object_set_string_member (call, key::type, type::invoke);
    json_object_set_int_member (call, key::id, id);
    send (call);
    json_object_unref (call);
    return TRUE;
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* message = newMessage (type::loaded);
    const auto* uri = webkit_web_view_get_uri (view);
    json_object_set_string_member (message, key::url, uri != nullptr ? uri : "");
    send (message);
    json_object_unref (message);
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    logError (std::string ("cannot load ") + (uri != nullptr ? uri : "") + ": "
              + (error != nullptr ? error->message : "unknown error"));
    return FALSE; // the engine shows its own error page
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    exitWithReason (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                                                                       : "the web process crashed");
}

void onPlugDestroyed (GtkWidget*, gpointer)
{
    // GTK destroys a plug that its embedder lets go of. The application does that when it closes
    // the view, and may still ask for the cookies to be cleared: a short grace lets that arrive.
    helper.plug = nullptr;
    helper.view = nullptr;
    auto* message = newMessage (type::exited);
    json_object_set_string_member (message, key::reason, "the browser window was closed");
    send (message);
    json_object_unref (message);
    helper.exiting = true;
    g_timeout_add_seconds (
        2,
        [] (gpointer) -> gboolean
        {
            helper.quitting = true;
            quitWhenIdle();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void onCookiesCleared (GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    if (! webkit_website_data_manager_clear_finish (WEBKIT_WEBSITE_DATA_MANAGER (source), result, &error))
    {
        logError (std::string ("cannot clear cookies: ") + (error != nullptr ? error->message : "unknown error"));
        g_clear_error (&error);
    }
    --helper.pendingCookieClears;
    quitWhenIdle();
}

//==================================================================================================
// Commands

std::string folderUnder (const char* base, const char* leaf)
{
    gchar* path = g_build_filename (base, "Varno Tavik", leaf, nullptr);
    std::string result (path);
    g_free (path);
    return result;
}

/** Takes the rights of group and others from a folder or file of the user's. */
int tightenEntry (const char* path, const struct stat* info, int kind, struct FTW*)
{
    if ((kind == FTW_F || kind == FTW_D || kind == FTW_DP) && info->st_uid == ::geteuid() && (info->st_mode & 077) != 0)
        ::chmod (path, S_ISDIR (info->st_mode) ? 0700 : info->st_mode & 0700);
    return 0;
}

/** The engine keeps the signed-in page's cookies, storage and HTTP cache: they are the user's
    alone. What is made from now on (also by the engine's own processes, which inherit the creation
    mask) gets no rights for group and others, and what an earlier version made is tightened. */
void makeStoragePrivate()
{
    ::umask (077);
    for (const auto* base : { g_get_user_data_dir(), g_get_user_cache_dir() })
    {
        const auto folder = folderUnder (base, "WebView");
        g_mkdir_with_parents (folder.c_str(), 0700);
        const auto owner = folder.substr (0, folder.find_last_of ('/'));
        struct stat info
        {};
        if (::stat (owner.c_str(), &info) == 0)
            tightenEntry (owner.c_str(), &info, FTW_D, nullptr);
        ::nftw (folder.c_str(), tightenEntry, 16, FTW_PHYS);
    }
}

/** The page's window in the accessibility tree. GTK lists a plug under no program: it expects the
    embedding window's socket to link it in, which the application's toolkit has none of. So the
    program's root lists the plug as its window, after the windows it lists itself. */
AtkObject* plugAccessible = nullptr;
gint (*rootChildCount) (AtkObject*) = nullptr;
AtkObject* (*rootChild) (AtkObject*, gint) = nullptr;

gint rootChildCountWithPlug (AtkObject* root)
{
    return rootChildCount (root) + (plugAccessible != nullptr && helper.plug != nullptr ? 1 : 0);
}

AtkObject* rootChildWithPlug (AtkObject* root, gint index)
{
    const auto own = rootChildCount (root);
    if (index == own && plugAccessible != nullptr && helper.plug != nullptr)
        return ATK_OBJECT (g_object_ref (plugAccessible));
    return rootChild (root, index);
}

void listPlugInAccessibilityTree()
{
    auto* root = atk_get_root();
    if (root == nullptr || plugAccessible != nullptr)
        return;
    auto* rootClass = ATK_OBJECT_GET_CLASS (root);
    if (rootChildCount == nullptr)
    {
        rootChildCount = rootClass->get_n_children;
        rootChild = rootClass->ref_child;
        rootClass->get_n_children = rootChildCountWithPlug;
        rootClass->ref_child = rootChildWithPlug;
    }
    plugAccessible = gtk_widget_get_accessible (helper.plug);
    atk_object_set_parent (plugAccessible, root);
    g_signal_emit_by_name (root, "children-changed::add", rootChildCount (root), plugAccessible);
}

/** The keys of the application's window (its menus, its preferences) reach it while the page has
    the keyboard, which the embedding would otherwise keep for the page. */
gboolean onPlugKeyPress (GtkWidget*, GdkEventKey* event, gpointer)
{
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const char* name = nullptr;
    if (event->keyval == GDK_KEY_F10 && modifiers == 0)
        name = "F10";
    else if (event->keyval == GDK_KEY_comma && modifiers == GDK_CONTROL_MASK)
        name = "Ctrl+comma";
    if (name == nullptr)
        return FALSE;
    auto* message = newMessage (type::shortcut);
    json_object_set_string_member (message, key::name, name);
    send (message);
    json_object_unref (message);
    return TRUE;
}

void create (JsonObject* command)
{
    if (helper.view != nullptr)
        return;

    // The engine keeps its caches and storage beside the application's other per-user files.
    helper.dataManager = webkit_website_data_manager_new (
        "base-data-directory", folderUnder (g_get_user_data_dir(), "WebView").c_str(), "base-cache-directory",
        folderUnder (g_get_user_cache_dir(), "WebView").c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager (helper.dataManager);

    helper.content = webkit_user_content_manager_new();
    g_signal_connect (helper.content,
                      (std::string ("script-message-with-reply-received::") + tavik::webview::bridgeHandler).c_str(),
                      G_CALLBACK (onInvoke), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply (
        helper.content, tavik::webview::bridgeHandler, tavik::webview::bridgeWorld);
    auto* bridge = webkit_user_script_new_for_world (
        tavik::webview::bridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, tavik::webview::bridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.content, bridge);
    webkit_user_script_unref (bridge);

    helper.view = WEBKIT_WEB_VIEW (
        g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", helper.content, nullptr));
    g_object_unref (context);

    auto* settings = webkit_web_view_get_settings (helper.view);
    const auto userAgent = stringProperty (command, key::userAgent);
    if (! userAgent.empty())
        webkit_settings_set_user_agent (settings, userAgent.c_str());
    webkit_settings_set_enable_developer_extras (settings, boolProperty (command, key::debug));
    // The page is drawn into a plug that the application's window embeds. The engine's accelerated
    // compositing draws into surfaces of its own that never show inside such a foreign window (the
    // view stays blank, under Xvfb at least), so the page is drawn in software.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    helper.plug = gtk_plug_new (0);
    // Screen readers list the page under the program and window that hold it: both carry the
    // application's name rather than this helper's. The plug is a window of its own in the
    // accessibility tree, as the application's window, which the toolkit does not expose there,
    // cannot hold it.
    if (const auto title = stringProperty (command, key::title); ! title.empty())
    {
        g_set_application_name (title.c_str());
        gtk_window_set_title (GTK_WINDOW (helper.plug), title.c_str());
        atk_object_set_name (gtk_widget_get_accessible (helper.plug), title.c_str());
    }
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (onPlugDestroyed), nullptr);
    g_signal_connect (helper.plug, "key-press-event", G_CALLBACK (onPlugKeyPress), nullptr);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (helper.plug);
    gtk_widget_realize (helper.plug);
    // The page takes the keys the plug gets once the window embeds it and gives it the keyboard.
    gtk_widget_grab_focus (GTK_WIDGET (helper.view));
    listPlugInAccessibilityTree();

    auto* message = newMessage (type::ready);
    json_object_set_int_member (message, key::window, (gint64) gtk_plug_get_id (GTK_PLUG (helper.plug)));
    send (message);
    json_object_unref (message);
}

void addUserScript (const std::string& source)
{
    auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.content, script);
    webkit_user_script_unref (script);
}

void evaluate (const std::string& script)
{
    webkit_web_view_evaluate_javascript (helper.view, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
}

void bind (const std::string& name)
{
    if (name.empty() || ! helper.boundNames.insert (name).second)
        return;

    std::string script (tavik::webview::bindingScriptTemplate);
    const std::string placeholder ("NAME_LITERAL");
    script.replace (script.find (placeholder), placeholder.size(), stringLiteral (name));

    addUserScript (script);
    if (webkit_web_view_get_uri (helper.view) != nullptr)
        evaluate (script); // the document already open gets the function too
}

void answer (JsonObject* command)
{
    const auto id = intProperty (command, key::id);
    const auto found = helper.pendingCalls.find (id);
    if (found == helper.pendingCalls.end())
        return;
    const auto call = found->second;
    helper.pendingCalls.erase (found);
    auto* reply = call.reply;

    if (boolProperty (command, key::ok))
    {
        // The answer travels as JSON text; the page's side parses it.
        auto* json = jsc_value_new_string (call.context, stringProperty (command, key::json).c_str());
        webkit_script_message_reply_return_value (reply, json);
        g_object_unref (json);
    }
    else
    {
        webkit_script_message_reply_return_error_message (reply, "the call failed");
    }
    webkit_script_message_reply_unref (reply);
    g_object_unref (call.context);
}

void clearCookies()
{
    if (helper.dataManager == nullptr)
        return;
    ++helper.pendingCookieClears;
    webkit_website_data_manager_clear (helper.dataManager, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, onCookiesCleared,
                                       nullptr);
}

void handleLine (const std::string& line)
{
    auto* command = parseObject (line.c_str());
    if (command == nullptr)
    {
        logError ("ignoring a line that is not a JSON object");
        return;
    }

    const auto messageType = stringProperty (command, key::type);
    if (messageType == type::create)
        create (command);
    else if (messageType == type::quit)
        helper.quitting = true;
    else if (messageType == type::clearCookies)
        clearCookies();
    else if (helper.view == nullptr)
        return json_object_unref (command); // not created yet, or its window is gone
    else if (messageType == type::navigate)
        webkit_web_view_load_uri (helper.view, stringProperty (command, key::url).c_str());
    else if (messageType == type::addScript)
        addUserScript (stringProperty (command, key::script));
    else if (messageType == type::bind)
        bind (stringProperty (command, key::name));
    else if (messageType == type::evaluate)
        evaluate (stringProperty (command, key::script));
    else if (messageType == type::reply)
        answer (command);
    else
        logError ("unknown command \"" + messageType + "\"");

    json_object_unref (command);
}

gboolean onInput (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    const auto got = ::read (fd, buffer, sizeof (buffer));
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;

    if (got <= 0)
    {
        helper.quitting = true; // the application closed its end
        quitWhenIdle();
        return G_SOURCE_REMOVE;
    }

    helper.input.append (buffer, (size_t) got);
    size_t start = 0;
    for (auto end = helper.input.find ('\n'); end != std::string::npos; end = helper.input.find ('\n', start))
    {
        if (end > start)
            handleLine (helper.input.substr (start, end - start));
        start = end + 1;
    }
    helper.input.erase (0, start);
    quitWhenIdle();
    return G_SOURCE_CONTINUE;
}

int descriptorArgument (int argc, char** argv, const char* option, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], option) == 0)
            return std::atoi (argv[i + 1]);
    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    helper.inFd = descriptorArgument (argc, argv, "--in-fd", 0);
    helper.outFd = descriptorArgument (argc, argv, "--out-fd", 1);

    // The helper has no life of its own: it ends with the application.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    std::signal (SIGPIPE, SIG_IGN);
    makeStoragePrivate();

    if (! gtk_init_check (&argc, &argv))
    {
        exitWithReason ("cannot open the display");
        return 1;
    }

    g_unix_fd_add (helper.inFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();

    for (auto& pending : helper.pendingCalls)
    {
        webkit_script_message_reply_unref (pending.second.reply);
        g_object_unref (pending.second.context);
    }
    helper.pendingCalls.clear();

    plugAccessible = nullptr;
    if (helper.plug != nullptr)
    {
        g_signal_handlers_disconnect_by_func (helper.plug, (gpointer) onPlugDestroyed, nullptr);
        gtk_widget_destroy (helper.plug);
    }
    return helper.exiting ? 1 : 0;
}
