# SPDX-License-Identifier: Apache-2.0
set(MUSL_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
