dnl vesk: a Redis client for PHP backed by a cache in shared memory.
PHP_ARG_ENABLE([vesk], [whether to enable vesk],
  [AS_HELP_STRING([--enable-vesk], [Enable vesk support])], [yes])

PHP_ARG_ENABLE([vesk-debug], [whether to build vesk with AddressSanitizer and UBSan],
  [AS_HELP_STRING([--enable-vesk-debug], [vesk: debug build with AddressSanitizer and UBSan])], [no], [no])

PHP_ARG_ENABLE([vesk-test-hooks], [whether to build vesk with its test hooks],
  [AS_HELP_STRING([--enable-vesk-test-hooks], [vesk: hooks that park a process at chosen points, for the test suite only])], [no], [no])

if test "$PHP_VESK" != "no"; then
  PHP_REQUIRE_CXX()

  for lib in ev ck ssl crypto lz4 zstd lzf; do
    AC_CHECK_LIB([$lib], [main], [], [AC_MSG_ERROR([vesk needs lib$lib])])
    PHP_ADD_LIBRARY($lib, 1, VESK_SHARED_LIBADD)
  done
  PHP_ADD_LIBRARY(pthread, 1, VESK_SHARED_LIBADD)
  PHP_ADD_INCLUDE([/usr/include/liblzf])

  dnl Optional serializers: use their headers when the extensions are installed.
  AC_MSG_CHECKING([for igbinary headers])
  if test -f "$phpincludedir/ext/igbinary/igbinary.h"; then
    AC_DEFINE([HAVE_VESK_IGBINARY], 1, [igbinary serializer available])
    AC_MSG_RESULT([yes])
  else
    AC_MSG_RESULT([no])
  fi
  AC_MSG_CHECKING([for msgpack headers])
  if test -f "$phpincludedir/ext/msgpack/php_msgpack.h"; then
    AC_DEFINE([HAVE_VESK_MSGPACK], 1, [msgpack serializer available])
    AC_MSG_RESULT([yes])
  else
    AC_MSG_RESULT([no])
  fi

  if test -z "$VESK_GIT_SHA"; then
    VESK_GIT_SHA=`cd "$srcdir" && git rev-parse HEAD 2>/dev/null`
  fi
  if test -z "$VESK_GIT_SHA"; then
    VESK_GIT_SHA=0000000000000000000000000000000000000000
  fi
  AC_DEFINE_UNQUOTED([VESK_GIT_SHA], ["$VESK_GIT_SHA"], [source revision])

  VESK_CXXFLAGS="-std=c++17 -Wall -Wextra -Wno-missing-field-initializers -Wno-unused-parameter -fno-exceptions -fvisibility=hidden -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1"
  if test "$PHP_VESK_DEBUG" != "no"; then
    VESK_CXXFLAGS="$VESK_CXXFLAGS -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined"
    VESK_SHARED_LIBADD="$VESK_SHARED_LIBADD -fsanitize=address,undefined"
  else
    VESK_CXXFLAGS="$VESK_CXXFLAGS -O2"
  fi
  if test "$PHP_VESK_TEST_HOOKS" != "no"; then
    VESK_CXXFLAGS="$VESK_CXXFLAGS -DVESK_TEST_HOOKS=1"
  fi

  dnl Every source of the core and of the binding; new files need no edit here.
  vesk_sources=`cd "$srcdir" && ls src/core/*.cc src/php/*.cc | tr '\n' ' '`

  PHP_NEW_EXTENSION(vesk, $vesk_sources, $ext_shared,, $VESK_CXXFLAGS, cxx)
  PHP_ADD_INCLUDE([$ext_srcdir/src/core])
  PHP_ADD_INCLUDE([$ext_srcdir/src/php])
  PHP_ADD_INCLUDE([$ext_srcdir])
  PHP_ADD_BUILD_DIR([$ext_builddir/src/core])
  PHP_ADD_BUILD_DIR([$ext_builddir/src/php])
  PHP_ADD_EXTENSION_DEP(vesk, igbinary, true)
  PHP_ADD_EXTENSION_DEP(vesk, msgpack, true)
  PHP_ADD_EXTENSION_DEP(vesk, json)
  PHP_SUBST(VESK_SHARED_LIBADD)
fi
