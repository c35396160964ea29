# The sources of each test program, written once for both builds: each
# group's CMakeLists.txt builds them for Linux, tests/wine/CMakeLists.txt for
# Windows, where they run under Wine.
set(test_sources ${CMAKE_CURRENT_LIST_DIR})

set(core_tests_sources ${test_sources}/core/runtime_test.cpp ${test_sources}/core/memory_test.cpp
  ${test_sources}/core/strings_test.cpp ${test_sources}/core/tls_name_test.cpp)
# The roots of the system's CA bundle are read on Linux alone; Windows asks its store.
set(core_linux_tests_sources ${test_sources}/core/roots_test.cpp)
set(runtime_probe_sources ${test_sources}/core/runtime-probe.cpp)

set(cgi_tests_sources ${test_sources}/cgi/test-main.cpp ${test_sources}/cgi/text_test.cpp
  ${test_sources}/cgi/fields_test.cpp ${test_sources}/cgi/config_test.cpp
  ${test_sources}/cgi/file_test.cpp ${test_sources}/cgi/archive_test.cpp)
set(cgi_probe_sources ${test_sources}/cgi/cgi-probe.cpp)

# Each net_NAME_tests program is NAME_test.cpp on the support library.
set(net_test_support_sources ${test_sources}/net/net-test-main.cpp
  ${test_sources}/net/smtp-server.cpp)
set(net_test_names socket smtp expand data mime address oauth)
# The submission to a provider over TLS is tested on Linux alone.
set(net_linux_test_names submit)
# The data tests count and steer the sends of the socket layer, the socket
# tests its start-up and its new sockets: --wrap takes each platform call by
# its C++ name.
set(net_data_tests_link_options -Wl,--wrap=_Z18PlatformSocketSendiPKviPi)
set(net_socket_tests_link_options -Wl,--wrap=_Z18PlatformNetStartupiPi
  -Wl,--wrap=_Z20PlatformSocketCreatePi)

set(program_checks_test_sources ${test_sources}/program/formmail_test.cpp
  ${test_sources}/program/rate_limit_test.cpp ${test_sources}/program/captcha_test.cpp)
# The program whose sockets wait 3 s instead of 15 minutes, its greeting 1 s.
set(dovra_short_waits_sources ${PROJECT_SOURCE_DIR}/formmailer/main.cpp
  ${test_sources}/program/short-waits.cpp)

set(check_unit_tests_sources ${test_sources}/check/value_checks_test.cpp)
