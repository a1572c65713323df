# Debian packages of what this build made, with CPack's DEB generator:
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON ...
#   cmake --build build --target package        (or: cpack --config build/CPackConfig.cmake)
# libzt1 (the shared library), libzt-dev (headers, CMake package, zt.pc),
# zeft-farm (ztfarm, its job type, ztfarm.service), zeft-cli (zt, its manual
# page and bash completion), python3-zeft (for the Python the build found)
# kipstone (kip, kipstone.service) and libzt-drmaa1 (DRMAA 1.0: libdrmaa.so.1
# in its own folder, drmaa.h, zt-drmaa.pc), each with what the packages need of
# the system computed by dpkg-shlibdeps.  CPack packs the build folder's own
# programs, so CI packages the build it has made already instead of
# compiling again.  scripts/check-packages builds them in a fresh Debian
# root and tries them in another.
set(ZT_DEB_DIR ${CMAKE_CURRENT_LIST_DIR}/deb)
set(ZT_DEB_OUT ${PROJECT_BINARY_DIR}/deb)

# Where the units go: /lib/systemd/system on Debian 12, /usr/lib/systemd/system
# from 13 on (where /lib is only a link into /usr).
set(_zt_debian_release 0)
if(EXISTS /etc/debian_version)
  file(STRINGS /etc/debian_version _zt_debian_version LIMIT_COUNT 1)
  if(_zt_debian_version MATCHES "^([0-9]+)")
    set(_zt_debian_release ${CMAKE_MATCH_1})
  endif()
endif()
if(_zt_debian_release GREATER 0 AND _zt_debian_release LESS 13)
  set(_zt_unit_dir_default /lib/systemd/system)
else()
  set(_zt_unit_dir_default /usr/lib/systemd/system)
endif()
set(ZT_SYSTEMD_UNIT_DIR ${_zt_unit_dir_default} CACHE PATH "Where the packages put their systemd units")

# One package per component, with its documentation folder (copyright and
# changelog, as Debian wants them in every package).
set(ZT_DEB_COMPONENTS lib dev)
set(ZT_DEB_NAME_lib libzt1)
set(ZT_DEB_NAME_dev libzt-dev)
set(ZT_DEB_NAME_farm zeft-farm)
set(ZT_DEB_NAME_cli zeft-cli)
set(ZT_DEB_NAME_pydeb python3-zeft)
set(ZT_DEB_NAME_kip kipstone)
set(ZT_DEB_NAME_drmaa libzt-drmaa1)
if(TARGET ztfarm)
  list(APPEND ZT_DEB_COMPONENTS farm)
endif()
if(TARGET zt_cli)
  list(APPEND ZT_DEB_COMPONENTS cli)
endif()
if(TARGET zeft_python)
  list(APPEND ZT_DEB_COMPONENTS pydeb)
endif()
if(TARGET kip)
  list(APPEND ZT_DEB_COMPONENTS kip)
endif()
if(TARGET zt_drmaa)
  list(APPEND ZT_DEB_COMPONENTS drmaa)
endif()

# The changelog and the manual pages, compressed as Debian wants them
# (gzip -9n: no name or time stamp, so the same bytes each time).
configure_file(${ZT_DEB_DIR}/changelog.in ${ZT_DEB_OUT}/changelog @ONLY)
set(_zt_deb_files)
# zt_deb_gzip(OUT IN [DEPENDS...]): IN, or with DEPENDS what makes IN.
function(zt_deb_gzip out in)
  set(deps ${in})
  if(ARGN)
    set(deps ${ARGN})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9nc ${in} > ${out}
    DEPENDS ${deps} VERBATIM)
endfunction()
zt_deb_gzip(${ZT_DEB_OUT}/changelog.gz ${ZT_DEB_OUT}/changelog)
list(APPEND _zt_deb_files ${ZT_DEB_OUT}/changelog.gz)
foreach(_c IN LISTS ZT_DEB_COMPONENTS)
  install(FILES ${ZT_DEB_DIR}/copyright ${ZT_DEB_OUT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZT_DEB_NAME_${_c}} COMPONENT ${_c} EXCLUDE_FROM_ALL)
endforeach()
if(TARGET ztfarm)
  zt_deb_gzip(${ZT_DEB_OUT}/ztfarm.1.gz ${ZT_DEB_DIR}/ztfarm.1)
  list(APPEND _zt_deb_files ${ZT_DEB_OUT}/ztfarm.1.gz)
  install(FILES ${ZT_DEB_OUT}/ztfarm.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT farm EXCLUDE_FROM_ALL)
  install(FILES ${ZT_DEB_DIR}/ztfarm.service DESTINATION ${ZT_SYSTEMD_UNIT_DIR} COMPONENT farm EXCLUDE_FROM_ALL)
endif()
if(TARGET zt_cli)
  # zt writes its page when it is linked (cli/CMakeLists.txt).
  zt_deb_gzip(${ZT_DEB_OUT}/zt.1.gz ${PROJECT_BINARY_DIR}/cli/zt.1 zt_cli)
  list(APPEND _zt_deb_files ${ZT_DEB_OUT}/zt.1.gz)
  install(FILES ${ZT_DEB_OUT}/zt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli EXCLUDE_FROM_ALL)
endif()
if(TARGET kip)
  zt_deb_gzip(${ZT_DEB_OUT}/kip.1.gz ${ZT_DEB_DIR}/kip.1)
  list(APPEND _zt_deb_files ${ZT_DEB_OUT}/kip.1.gz)
  install(FILES ${ZT_DEB_OUT}/kip.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kip EXCLUDE_FROM_ALL)
  install(FILES ${ZT_DEB_DIR}/kipstone.service DESTINATION ${ZT_SYSTEMD_UNIT_DIR} COMPONENT kip EXCLUDE_FROM_ALL)
endif()
# Small, and made with every build, so that a package never lacks them.
add_custom_target(zt_deb_files ALL DEPENDS ${_zt_deb_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeft)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Zeft developers")
set(CPACK_PACKAGE_CONTACT "Zeft developers <zeft@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZT_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE zeft)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file of libzt1 (the only package with a library that has a
# soname): what depends on libzt.so.1 depends on libzt1 of this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# libzt.so.1 as this build made it: dpkg-shlibdeps finds it here and
# leaves it out of what it computes; the packages that use it name libzt1
# themselves, at this very version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(_zt_libzt "libzt1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libzt1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${ZT_DEB_DIR}/libzt1/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION "Zeft compute-farm client library
libzt is the client library of the Zeft compute-farm job-management suite:
records with their binary and XML forms, configuration, supervisor
messaging and the public zt... API. Farm tools and job processes link it.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzt-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_zt_libzt}, libexpat1-dev, zlib1g-dev, libdeflate-dev, libpcre2-dev, libssl-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Zeft compute-farm client library (development files)
The public headers of libzt (under /usr/include/zt), its CMake package
(find_package(zt) gives zt::zt) and its pkg-config file (zt.pc), for
building programs against the Zeft client library.")

set(CPACK_DEBIAN_FARM_PACKAGE_NAME zeft-farm)
set(CPACK_DEBIAN_FARM_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FARM_PACKAGE_DEPENDS "${_zt_libzt}")
set(CPACK_DEBIAN_FARM_PACKAGE_RECOMMENDS "zeft-cli")
set(CPACK_DEBIAN_FARM_PACKAGE_SUGGESTS "slurm-client")
set(CPACK_DEBIAN_FARM_PACKAGE_CONTROL_EXTRA
  ${ZT_DEB_DIR}/zeft-farm/postinst ${ZT_DEB_DIR}/zeft-farm/prerm ${ZT_DEB_DIR}/zeft-farm/postrm)
set(CPACK_COMPONENT_FARM_DESCRIPTION "Zeft farm on one machine (ztfarm)
ztfarm plays the supervisor for the Zeft library's clients and the worker
for its own host: jobs submitted through the API, zt or the Python package
really run, on this machine or handed to Slurm. The package runs it as the
service ztfarm.service, shared by every local account: it runs as root and
starts each job as the user who submitted it, with its data in
/var/lib/ztfarm.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME zeft-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${_zt_libzt}")
set(CPACK_COMPONENT_CLI_DESCRIPTION "Zeft compute farm from a shell (zt)
zt submits, lists, watches and controls the jobs of a Zeft farm (ztfarm or
a production supervisor): submit, jobs, job, work, log, wait, kill, retry
and more, with JSON output for scripts, a manual page and bash completion.")

set(CPACK_DEBIAN_PYDEB_PACKAGE_NAME python3-zeft)
set(CPACK_DEBIAN_PYDEB_PACKAGE_SECTION python)
if(ZT_PYTHON_VERSION)
  string(REPLACE "." ";" _zt_py ${ZT_PYTHON_VERSION})
  list(GET _zt_py 0 _zt_py_major)
  list(GET _zt_py 1 _zt_py_minor)
  math(EXPR _zt_py_next "${_zt_py_minor} + 1")
  set(CPACK_DEBIAN_PYDEB_PACKAGE_DEPENDS
    "${_zt_libzt}, python3 (>= ${_zt_py_major}.${_zt_py_minor}~), python3 (<< ${_zt_py_major}.${_zt_py_next})")
endif()
set(CPACK_DEBIAN_PYDEB_PACKAGE_CONTROL_EXTRA ${ZT_DEB_DIR}/python3-zeft/postinst ${ZT_DEB_DIR}/python3-zeft/prerm)
set(CPACK_COMPONENT_PYDEB_DESCRIPTION "Zeft compute farm from Python (zeft)
zeft is a Python package over libzt: the Zeft records as Python objects and
the farm's API as functions (submit, jobs, wait, log, kill, ...), with a
type stub for type checkers.")

set(CPACK_DEBIAN_KIP_PACKAGE_NAME kipstone)
set(CPACK_DEBIAN_KIP_PACKAGE_SECTION net)
# procps: /bin/kill, which the unit's ExecReload runs.
set(CPACK_DEBIAN_KIP_PACKAGE_DEPENDS "ca-certificates, procps")
set(CPACK_DEBIAN_KIP_PACKAGE_CONTROL_EXTRA
  ${ZT_DEB_DIR}/kipstone/postinst ${ZT_DEB_DIR}/kipstone/prerm ${ZT_DEB_DIR}/kipstone/postrm)
set(CPACK_COMPONENT_KIP_DESCRIPTION "relay agent that signs the requests it passes on (kip)
kip listens for HTTP requests on a local port and relays each one to a
single destination as a POST carrying a signed bearer token, handing the
destination's reply back to the caller. The package runs it as the service
kipstone.service once /etc/kipstone.env holds its settings.")

set(CPACK_DEBIAN_DRMAA_PACKAGE_NAME libzt-drmaa1)
set(CPACK_DEBIAN_DRMAA_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DRMAA_PACKAGE_DEPENDS "${_zt_libzt}")
set(CPACK_DEBIAN_DRMAA_PACKAGE_SUGGESTS "python3-drmaa, snakemake")
set(CPACK_COMPONENT_DRMAA_DESCRIPTION "DRMAA 1.0 for the Zeft compute farm (libdrmaa)
libzt-drmaa is a DRMAA 1.0 library on libzt: workflow tools and bindings
written for DRMAA (python3-drmaa, snakemake --drmaa, the Java and Ruby
bindings) submit, watch and control Zeft farm jobs with it, unchanged.
It lives in /usr/lib/<triplet>/zt-drmaa/libdrmaa.so.1, beside any other
DRMAA library: point DRMAA_LIBRARY_PATH at it. drmaa.h and zt-drmaa.pc
are included for programs that link it.")

include(CPack)
