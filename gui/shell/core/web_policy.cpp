/*
 * Checks addresses against the page's origin and grants media only to camera-video requests from
 * it.
 */
#include "web_policy.hpp"

#include <string>

#include "app_identity.hpp"

namespace pavon7_shell {

bool is_page_uri(std::string_view uri) {
    // Requiring '/' next rejects longer hosts that share the prefix.
    return uri.size() > PAGE_ORIGIN.size() && uri.starts_with(PAGE_ORIGIN) &&
           uri[PAGE_ORIGIN.size()] == '/';
}

bool allow_media_request(const MediaRequest& request) {
    return request.video && !request.audio && !request.display && is_page_uri(request.page_uri);
}

}  // namespace pavon7_shell
