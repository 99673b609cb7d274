# Every third-party dependency comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(orocos_kdl REQUIRED)
find_package(urdfdom REQUIRED)
find_package(console_bridge REQUIRED)
find_package(NLopt REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED COMPONENTS system thread)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
# The robot web-interface client: libcurl under the cpr stand-in, Crypto++ for the login hash;
# OpenSSL for the tests' loopback HTTPS fake of the web interface.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# The tests' web servers compress answers (gzip) as hostile servers do.
find_package(ZLIB REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# Mesh formats that the host and the plug-in do not read themselves (3MF, COLLADA, ...).
find_package(assimp REQUIRED)

# Debian's kdl_parser CMake package drags in a ROS build system that does not configure
# here, so the library and its headers are looked up directly.
find_library(KDL_PARSER_LIBRARY NAMES kdl_parser REQUIRED)
find_path(KDL_PARSER_INCLUDE_DIR kdl_parser/kdl_parser.hpp PATH_SUFFIXES include REQUIRED)
add_library(vantorel_kdl_parser INTERFACE)
target_link_libraries(vantorel_kdl_parser INTERFACE ${KDL_PARSER_LIBRARY})
target_include_directories(vantorel_kdl_parser SYSTEM INTERFACE ${KDL_PARSER_INCLUDE_DIR})

add_library(vantorel_kdl INTERFACE)
target_link_libraries(vantorel_kdl INTERFACE ${orocos_kdl_LIBRARIES})
target_include_directories(vantorel_kdl SYSTEM INTERFACE ${orocos_kdl_INCLUDE_DIRS})

add_library(vantorel_urdf INTERFACE)
target_link_libraries(vantorel_urdf INTERFACE ${urdfdom_LIBRARIES} ${console_bridge_LIBRARIES})
target_include_directories(vantorel_urdf SYSTEM INTERFACE ${urdfdom_INCLUDE_DIRS} ${console_bridge_INCLUDE_DIRS})

# Qt 5 for the host's widgets (Host/Gui), the plug-in's panels and their tests; moc runs only on the
# targets that switch AUTOMOC on.
find_package(Qt5 5.12 REQUIRED COMPONENTS Core Gui Widgets Test)
