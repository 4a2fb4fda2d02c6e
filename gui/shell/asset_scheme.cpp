/*
 * Answers every request on the page's scheme for the one window. A request from another origin or
 * from another view gets 404, an /ipc/ path goes to the command handler, and any other path is
 * served from the page's asset table. The AppWindow passed to register_page_scheme is kept by
 * address as the callback's data, so it must outlive the context.
 */
#include "asset_scheme.hpp"

#include <string>

#include "core/app_identity.hpp"
#include "core/asset_table.hpp"
#include "core/content_policy.hpp"
#include "core/ipc_request.hpp"
#include "core/web_policy.hpp"
#include "page_bridge.hpp"
#include "scheme_response.hpp"

namespace pavon7_shell {

namespace {

bool on_page_origin(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    return uri != nullptr && is_page_uri(uri);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppWindow*>(data);
    const char* path_text = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = path_text != nullptr ? path_text : "";
    // Both the URI's origin and the requesting view are checked, so a page in another view, or a
    // URI that is not on the page's origin, gets the same 404 as a missing file.
    if (!on_page_origin(request) || webkit_uri_scheme_request_get_web_view(request) != app.view) {
        finish_text(request, 404, "not found");
        return;
    }
    if (auto command = ipc_command(path)) {
        handle_ipc_request(app, request, std::move(*command));
        return;
    }
    auto asset = find_asset(PAGE_ASSETS, path);
    if (!asset) {
        finish_text(request, 404, "not found");
        return;
    }
    // Only the start page carries the policy header, built from the page script's hash; every
    // other asset goes out without one.
    if (path == START_PAGE_KEY) {
        const std::string policy = content_security_policy(PAGE_ASSETS.script_policy_hash);
        finish_bytes(request, 200, asset->content_type, std::move(asset->bytes),
                     {{"Content-Security-Policy", policy}});
        return;
    }
    finish_bytes(request, 200, asset->content_type, std::move(asset->bytes));
}

}  // namespace

void register_page_scheme(AppWindow& app) {
    const std::string scheme(PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(app.context, scheme.c_str(), on_scheme_request, &app,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
    // Registered as secure so that WebKit treats pages from this scheme as it treats https ones.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace pavon7_shell
