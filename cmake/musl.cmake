# SPDX-License-Identifier: Apache-2.0
# Cross files for a static musl build. MUSL_ARCH (aarch64 or x86_64) picks the
# toolchain; the C++ compiler is used without its library, and the C driver
# links, so no libstdc++ code can reach the binary.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MUSL_ARCH})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(MUSL_SPECS /usr/lib/${MUSL_ARCH}-linux-musl/musl-gcc.specs)

# The AArch64 build links against musl built with branch protection by
# tools/build-musl.sh, so that the executable can carry the BTI property;
# its specs are Debian's, with the headers and libraries moved there.
if(MUSL_ARCH STREQUAL "aarch64")
	if(DEFINED ENV{VORNET_CACHE})
		set(MUSL_SPECS $ENV{VORNET_CACHE}/musl-aarch64-bti/lib/musl-gcc.specs)
	else()
		set(MUSL_SPECS /var/cache/vornet/musl-aarch64-bti/lib/musl-gcc.specs)
	endif()
	if(NOT EXISTS ${MUSL_SPECS})
		message(FATAL_ERROR "no musl with branch protection (${MUSL_SPECS}): run tools/build-musl.sh")
	endif()
endif()

# A static-pie variant of the library's specs: musl's self-relocating start
# file, and a link with no program interpreter.
set(MUSL_PIE_SPECS ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
file(READ ${MUSL_SPECS} specs)
string(REPLACE "Scrt1.o" "rcrt1.o" specs "${specs}")
string(REGEX REPLACE "-dynamic-linker [^ ]+" "" specs "${specs}")
string(REPLACE "%{static:-static}" "-static -pie --no-dynamic-linker -z text" specs "${specs}")
# GCC's crtbeginS.o and crtendS.o serve exception frames, transactional
# memory and static constructors, none of which the tool has, and Debian's
# carry no BTI property: linked in, they would take it off the file, and
# musl would call their .init_array entry through a pointer into code with
# no landing pad.
if(MUSL_ARCH STREQUAL "aarch64")
	string(REPLACE "crtbeginS.o%s" "" specs "${specs}")
	string(REPLACE "crtendS.o%s" "" specs "${specs}")
endif()
file(WRITE ${MUSL_PIE_SPECS} "${specs}")
if(MUSL_ARCH STREQUAL "aarch64")
	set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
	set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
else()
	set(CMAKE_C_COMPILER gcc)
	set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_C_FLAGS_INIT "-specs ${MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs ${MUSL_SPECS} -nostdinc++")
set(CMAKE_CXX_LINK_EXECUTABLE
	"<CMAKE_C_COMPILER> -specs \"${MUSL_PIE_SPECS}\" <LINK_FLAGS> <CMAKE_CXX_LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
