# Run by cpack before it packs. A release package of the client or the daemon carries the build
# values of the service it is for; one that still carries the test values would keep no name up to
# date for anyone, so it is refused. Test packages are asked for by name (-DHOSTWARDEN_PACKAGE=test).
cmake_policy(SET CMP0057 NEW)  # cpack runs this without the project's policies: IN_LIST as an operator
if(CPACK_HW_PACKAGE STREQUAL "test")
  return()
endif()
if(NOT CPACK_HW_PACKAGE STREQUAL "release")
  message(FATAL_ERROR "HOSTWARDEN_PACKAGE takes release or test, not '${CPACK_HW_PACKAGE}'")
endif()
if(NOT "client" IN_LIST CPACK_COMPONENTS_ALL AND NOT "daemon" IN_LIST CPACK_COMPONENTS_ALL)
  return()  # the service's and the repository's packages carry none of these values
endif()

set(problems "")
if(CPACK_HW_TEST_BUILD)
  list(APPEND problems "it is a test build (HOSTWARDEN_BUILD_TESTS=ON), whose programs hold no service address")
endif()
if(NOT CPACK_HW_SERVICE_HOST MATCHES "^https://")
  list(APPEND problems "HOSTWARDEN_SERVICE_HOST is ${CPACK_HW_SERVICE_HOST}: a release reaches its service over \
https, as plain http carries the account's password merely encoded")
endif()
if(CPACK_HW_DOMAIN_SUFFIX STREQUAL ".hostwarden.test")
  list(APPEND problems "HOSTWARDEN_DOMAIN_SUFFIX is the test domain ${CPACK_HW_DOMAIN_SUFFIX}")
endif()
string(TIMESTAMP now "%Y-%m-%d %H:%M:%S")
if(NOT CPACK_HW_CLOSING_DATE STREQUAL "none" AND CPACK_HW_CLOSING_DATE STRLESS now)
  list(APPEND problems "HOSTWARDEN_CLOSING_DATE ${CPACK_HW_CLOSING_DATE} has passed: every client would say the \
service has closed and send no check (none: no closing announced)")
endif()
if(problems)
  list(JOIN problems "\n  - " listed)
  message(FATAL_ERROR "Release packages refused:\n  - ${listed}\nConfigure the build for the living service \
(docs/packager-guide.md), or ask for test packages with -DHOSTWARDEN_PACKAGE=test.")
endif()
