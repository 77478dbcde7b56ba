dnl vesk: a Redis client for PHP backed by a cache in shared memory.
PHP_ARG_ENABLE([vesk], [whether to enable vesk],
  [AS_HELP_STRING([--enable-vesk], [Enable vesk support])], [yes])

PHP_ARG_ENABLE([vesk-debug], [whether to build vesk with AddressSanitizer and UBSan],
  [AS_HELP_STRING([--enable-vesk-debug], [vesk: debug build with AddressSanitizer and UBSan])], [no], [no])

PHP_ARG_ENABLE([vesk-test-hooks], [whether to build vesk with the parking points of its fault tests],
  [AS_HELP_STRING([--enable-vesk-test-hooks], [vesk: for the test suite only: the vesk.test_park setting])], [no], [no])

if test "$PHP_VESK" != "no"; then
  PHP_REQUIRE_CXX()

  dnl Each library with one header it must bring, and the Debian package that has both, so a
  dnl missing one stops configure with the name of what to install.
  PHP_ADD_INCLUDE([/usr/include/liblzf])
  vesk_save_CPPFLAGS=$CPPFLAGS
  CPPFLAGS="$CPPFLAGS -I/usr/include/liblzf"
  for vesk_dep in ev:ev.h:libev-dev ck:ck_epoch.h:libck-dev ssl:openssl/ssl.h:libssl-dev \
              crypto:openssl/evp.h:libssl-dev lz4:lz4.h:liblz4-dev zstd:zstd.h:libzstd-dev lzf:lzf.h:liblzf-dev; do
    vesk_lib=${vesk_dep%%:*}
    vesk_pkg=${vesk_dep##*:}
    vesk_hdr=${vesk_dep#*:}
    vesk_hdr=${vesk_hdr%:*}
    AC_CHECK_LIB([$vesk_lib], [main], [],
      [AC_MSG_ERROR([vesk needs lib$vesk_lib (Debian: $vesk_pkg)])])
    AC_CHECK_HEADER([$vesk_hdr], [],
      [AC_MSG_ERROR([vesk needs $vesk_hdr from lib$vesk_lib (Debian: $vesk_pkg)])])
    PHP_ADD_LIBRARY($vesk_lib, 1, VESK_SHARED_LIBADD)
  done
  CPPFLAGS=$vesk_save_CPPFLAGS
  PHP_ADD_LIBRARY(pthread, 1, VESK_SHARED_LIBADD)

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

  dnl The revision of a checkout; a build from a release archive (pecl) has none and shows none,
  dnl rather than a revision of whatever repository the archive was unpacked in.
  if test -z "$VESK_GIT_SHA" && test "`cd "$srcdir" && git rev-parse --show-toplevel 2>/dev/null`" = "`cd "$srcdir" && pwd -P`"; then
    VESK_GIT_SHA=`cd "$srcdir" && git rev-parse HEAD 2>/dev/null`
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
    VESK_CXXFLAGS="$VESK_CXXFLAGS -DVESK_TEST_HOOKS"
  fi

  dnl The layer folders, lowest first: each includes only those before it (scripts/include-graph.php
  dnl --check holds it to that). Every source in them is built; new files need no edit here.
  vesk_layers="src/core/base src/core/protocol src/core/memory src/core/ipc src/core/cache src/core/worker src/core/state src/php/base src/php/client src/php/commands src/php/module"
  vesk_sources=
  for vesk_layer in $vesk_layers; do
    vesk_sources="$vesk_sources `cd "$srcdir" && ls $vesk_layer/*.cc | tr '\n' ' '`"
  done

  PHP_NEW_EXTENSION(vesk, $vesk_sources, $ext_shared,, $VESK_CXXFLAGS, cxx)
  for vesk_layer in $vesk_layers; do
    PHP_ADD_INCLUDE([$ext_srcdir/$vesk_layer])
    PHP_ADD_BUILD_DIR([$ext_builddir/$vesk_layer])
  done
  PHP_ADD_INCLUDE([$ext_srcdir])
  PHP_ADD_EXTENSION_DEP(vesk, igbinary, true)
  PHP_ADD_EXTENSION_DEP(vesk, msgpack, true)
  PHP_ADD_EXTENSION_DEP(vesk, json)
  PHP_ADD_EXTENSION_DEP(vesk, session)
  PHP_SUBST(VESK_SHARED_LIBADD)
fi
