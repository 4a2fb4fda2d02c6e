/*
 * Constants shared by the shell: the product's and the package's names, the main window's label,
 * titles and sizes, and the page's scheme, origin and start location.
 */
#pragma once

// The program's fixed identity and window settings.

#include <string_view>

namespace pavon7_shell {

inline constexpr std::string_view PRODUCT_NAME = "Pavon7 Configurator";
inline constexpr std::string_view VERSION = "2.0.0";
inline constexpr std::string_view APP_ID = "org.pavon7.Configurator";
inline constexpr std::string_view PACKAGE_NAME = "pavon7-gui";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Varnex Pavon7 Configurator (desktop GUI)";
inline constexpr std::string_view PACKAGE_AUTHORS = "The pavon7 developers";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_TITLE = "Varnex Pavon7 Configurator";
// A literal equal to WINDOW_TITLE, a space and VERSION; changing either of those needs this one
// changed too.
inline constexpr std::string_view VERSIONED_WINDOW_TITLE = "Varnex Pavon7 Configurator 2.0.0";
inline constexpr int WINDOW_WIDTH = 1180;
inline constexpr int WINDOW_HEIGHT = 760;
inline constexpr int WINDOW_MIN_WIDTH = 980;
inline constexpr int WINDOW_MIN_HEIGHT = 680;

// The page's origin: a scheme of our own, served from the program's asset table.
inline constexpr std::string_view PAGE_SCHEME = "pavon7";
inline constexpr std::string_view PAGE_ORIGIN = "pavon7://localhost";
inline constexpr std::string_view START_URL = "pavon7://localhost/index.html";
// The path part of START_URL; as an asset key, it is the one response that carries the content
// security policy.
inline constexpr std::string_view START_PAGE_KEY = "/index.html";

}  // namespace pavon7_shell
