/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: b71f9fb87363986a4b1ba0a4a12a8b1fae65c48c */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Vesk_Vesk___construct, 0, 0, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, host, IS_STRING, 0, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, port, IS_LONG, 0, "6379")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, connect_timeout, IS_DOUBLE, 0, "0.0")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, command_timeout, IS_DOUBLE, 0, "0.0")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, context, IS_ARRAY, 0, "[]")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, database, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_connect, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, host, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, port, IS_LONG, 0, "6379")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, timeout, IS_DOUBLE, 0, "0.0")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, persistent_id, IS_STRING, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, retry_interval, IS_LONG, 0, "0")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, read_timeout, IS_DOUBLE, 0, "0.0")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, context, IS_ARRAY, 0, "[]")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, database, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_listen, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, callback, IS_CALLABLE, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_onFlushed arginfo_class_Vesk_Vesk_listen

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_onInvalidated, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, callback, IS_CALLABLE, 1)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, pattern, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_dispatchEvents, 0, 0, MAY_BE_LONG|MAY_BE_FALSE)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_getOption, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, option, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_option, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, option, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, value, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_setOption, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, option, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_getReadTimeout, 0, 0, MAY_BE_DOUBLE|MAY_BE_FALSE)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_readTimeout arginfo_class_Vesk_Vesk_getReadTimeout

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk__serialize, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk__unserialize arginfo_class_Vesk_Vesk__serialize

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk__prefix, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_getLastError, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_socketId arginfo_class_Vesk_Vesk_dispatchEvents

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_socketKey, 0, 0, MAY_BE_STRING|MAY_BE_FALSE)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_stats, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_rawCommand, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, cmd, IS_STRING, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, args, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_select, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, db, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_auth, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, auth, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_info, 0, 0, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, section, IS_STRING, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_flushdb, 0, 0, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, async, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_flushall arginfo_class_Vesk_Vesk_flushdb

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_dbsize, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_ping, 0, 0, MAY_BE_BOOL|MAY_BE_STRING)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, arg, IS_STRING, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_ttl, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_pttl arginfo_class_Vesk_Vesk_ttl

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_exists, 0, 0, MAY_BE_BOOL|MAY_BE_LONG)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, keys, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_eval, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, script, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, args, IS_ARRAY, 0, "[]")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, num_keys, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_evalsha, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, sha, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, args, IS_ARRAY, 0, "[]")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, num_keys, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_get, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_getrange, 0, 3, MAY_BE_STRING|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_setrange, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_getbit, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, pos, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_setbit, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, pos, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, val, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_append, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_set, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_setex, 0, 3, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, seconds, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_psetex, 0, 3, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, milliseconds, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_setnx, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_mget, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_mset, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, kvals, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_msetnx, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, kvals, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_rename, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, newkey, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_renamenx arginfo_class_Vesk_Vesk_rename

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_del, 0, 0, IS_LONG, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, keys, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_unlink arginfo_class_Vesk_Vesk_del

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_expire, 0, 2, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, seconds, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_expireat, 0, 2, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, timestamp, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_lrange, 0, 3, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, stop, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_lpush, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, mems, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_rpush arginfo_class_Vesk_Vesk_lpush

#define arginfo_class_Vesk_Vesk_lpushx arginfo_class_Vesk_Vesk_lpush

#define arginfo_class_Vesk_Vesk_rpushx arginfo_class_Vesk_Vesk_lpush

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_lset, 0, 3, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, index, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_lpop arginfo_class_Vesk_Vesk_get

#define arginfo_class_Vesk_Vesk_rpop arginfo_class_Vesk_Vesk_get

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_lrem, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, count, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_lindex, 0, 2, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, index, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_linsert, 0, 4, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, op, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, pivot, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, element, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_ltrim, 0, 3, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_hget, 0, 2, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hstrlen, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hgetall, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_hkeys arginfo_class_Vesk_Vesk_hgetall

#define arginfo_class_Vesk_Vesk_hvals arginfo_class_Vesk_Vesk_hgetall

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hmget, 0, 2, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, members, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_hmset, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, members, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_hexists, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_hsetnx, 0, 3, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, hash, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hset, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, val, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, kvals, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hdel, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, mems, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hincrby, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_hincrbyfloat, 0, 3, MAY_BE_BOOL|MAY_BE_DOUBLE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_DOUBLE, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_incr, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, by, IS_LONG, 0, "1")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_decr arginfo_class_Vesk_Vesk_incr

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_incrby, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_LONG, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_decrby arginfo_class_Vesk_Vesk_incrby

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_incrbyfloat, 0, 2, MAY_BE_DOUBLE|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_DOUBLE, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_smembers, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, set, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_sismember, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, set, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_smismember, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, set, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, members, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_srem, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, set, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, members, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_sadd arginfo_class_Vesk_Vesk_srem

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_smove, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, srcset, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, dstset, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_spop, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, set, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, count, IS_LONG, 0, "1")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_srandmember arginfo_class_Vesk_Vesk_spop

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_scard, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_strlen arginfo_class_Vesk_Vesk_scard

#define arginfo_class_Vesk_Vesk_hlen arginfo_class_Vesk_Vesk_scard

#define arginfo_class_Vesk_Vesk_llen arginfo_class_Vesk_Vesk_scard

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_zadd, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, args, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrange, 0, 3, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zrevrange arginfo_class_Vesk_Vesk_zrange

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrangebyscore, 0, 3, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zrevrangebyscore arginfo_class_Vesk_Vesk_zrangebyscore

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrangebylex, 0, 3, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, min, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, max, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, offset, IS_LONG, 0, "-1")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, count, IS_LONG, 0, "-1")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrevrangebylex, 0, 3, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, max, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, min, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, offset, IS_LONG, 0, "-1")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, count, IS_LONG, 0, "-1")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrank, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, rank, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zrevrank arginfo_class_Vesk_Vesk_zrank

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zrem, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, args, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zremrangebylex, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, min, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, max, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zremrangebyrank, 0, 3, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, start, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_LONG, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zremrangebyscore arginfo_class_Vesk_Vesk_zremrangebylex

#define arginfo_class_Vesk_Vesk_zcard arginfo_class_Vesk_Vesk_scard

#define arginfo_class_Vesk_Vesk_zcount arginfo_class_Vesk_Vesk_zremrangebylex

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zdiff, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zdiffstore, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, dst, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zincrby, 0, 3, MAY_BE_DOUBLE|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, score, IS_DOUBLE, 0)
	ZEND_ARG_TYPE_INFO(0, mem, IS_MIXED, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zlexcount arginfo_class_Vesk_Vesk_zremrangebylex

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zmscore, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_VARIADIC_TYPE_INFO(0, mems, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zscore, 0, 2, MAY_BE_DOUBLE|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, member, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zinter, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, weights, IS_ARRAY, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zinterstore, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, dst, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, weights, IS_ARRAY, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zunion arginfo_class_Vesk_Vesk_zinter

#define arginfo_class_Vesk_Vesk_zunionstore arginfo_class_Vesk_Vesk_zinterstore

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_class_Vesk_Vesk_zpopmin, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, count, IS_LONG, 0, "1")
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_zpopmax arginfo_class_Vesk_Vesk_zpopmin

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Vesk_refreshHandles, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vesk_Vesk_clearLastError arginfo_class_Vesk_Vesk_refreshHandles

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vesk_Future_value, 0, 0, IS_MIXED, 0)
ZEND_END_ARG_INFO()


ZEND_METHOD(Vesk_Vesk, __construct);
ZEND_METHOD(Vesk_Vesk, connect);
ZEND_METHOD(Vesk_Vesk, listen);
ZEND_METHOD(Vesk_Vesk, onFlushed);
ZEND_METHOD(Vesk_Vesk, onInvalidated);
ZEND_METHOD(Vesk_Vesk, dispatchEvents);
ZEND_METHOD(Vesk_Vesk, getOption);
ZEND_METHOD(Vesk_Vesk, option);
ZEND_METHOD(Vesk_Vesk, setOption);
ZEND_METHOD(Vesk_Vesk, getReadTimeout);
ZEND_METHOD(Vesk_Vesk, _serialize);
ZEND_METHOD(Vesk_Vesk, _unserialize);
ZEND_METHOD(Vesk_Vesk, _prefix);
ZEND_METHOD(Vesk_Vesk, getLastError);
ZEND_METHOD(Vesk_Vesk, socketId);
ZEND_METHOD(Vesk_Vesk, socketKey);
ZEND_METHOD(Vesk_Vesk, stats);
ZEND_METHOD(Vesk_Vesk, rawCommand);
ZEND_METHOD(Vesk_Vesk, select);
ZEND_METHOD(Vesk_Vesk, auth);
ZEND_METHOD(Vesk_Vesk, info);
ZEND_METHOD(Vesk_Vesk, flushdb);
ZEND_METHOD(Vesk_Vesk, flushall);
ZEND_METHOD(Vesk_Vesk, dbsize);
ZEND_METHOD(Vesk_Vesk, ping);
ZEND_METHOD(Vesk_Vesk, ttl);
ZEND_METHOD(Vesk_Vesk, pttl);
ZEND_METHOD(Vesk_Vesk, exists);
ZEND_METHOD(Vesk_Vesk, eval);
ZEND_METHOD(Vesk_Vesk, evalsha);
ZEND_METHOD(Vesk_Vesk, get);
ZEND_METHOD(Vesk_Vesk, getrange);
ZEND_METHOD(Vesk_Vesk, setrange);
ZEND_METHOD(Vesk_Vesk, getbit);
ZEND_METHOD(Vesk_Vesk, setbit);
ZEND_METHOD(Vesk_Vesk, append);
ZEND_METHOD(Vesk_Vesk, set);
ZEND_METHOD(Vesk_Vesk, setex);
ZEND_METHOD(Vesk_Vesk, psetex);
ZEND_METHOD(Vesk_Vesk, setnx);
ZEND_METHOD(Vesk_Vesk, mget);
ZEND_METHOD(Vesk_Vesk, mset);
ZEND_METHOD(Vesk_Vesk, msetnx);
ZEND_METHOD(Vesk_Vesk, rename);
ZEND_METHOD(Vesk_Vesk, renamenx);
ZEND_METHOD(Vesk_Vesk, del);
ZEND_METHOD(Vesk_Vesk, unlink);
ZEND_METHOD(Vesk_Vesk, expire);
ZEND_METHOD(Vesk_Vesk, expireat);
ZEND_METHOD(Vesk_Vesk, lrange);
ZEND_METHOD(Vesk_Vesk, lpush);
ZEND_METHOD(Vesk_Vesk, rpush);
ZEND_METHOD(Vesk_Vesk, lpushx);
ZEND_METHOD(Vesk_Vesk, rpushx);
ZEND_METHOD(Vesk_Vesk, lset);
ZEND_METHOD(Vesk_Vesk, lpop);
ZEND_METHOD(Vesk_Vesk, rpop);
ZEND_METHOD(Vesk_Vesk, lrem);
ZEND_METHOD(Vesk_Vesk, lindex);
ZEND_METHOD(Vesk_Vesk, linsert);
ZEND_METHOD(Vesk_Vesk, ltrim);
ZEND_METHOD(Vesk_Vesk, hget);
ZEND_METHOD(Vesk_Vesk, hstrlen);
ZEND_METHOD(Vesk_Vesk, hgetall);
ZEND_METHOD(Vesk_Vesk, hkeys);
ZEND_METHOD(Vesk_Vesk, hvals);
ZEND_METHOD(Vesk_Vesk, hmget);
ZEND_METHOD(Vesk_Vesk, hmset);
ZEND_METHOD(Vesk_Vesk, hexists);
ZEND_METHOD(Vesk_Vesk, hsetnx);
ZEND_METHOD(Vesk_Vesk, hset);
ZEND_METHOD(Vesk_Vesk, hdel);
ZEND_METHOD(Vesk_Vesk, hincrby);
ZEND_METHOD(Vesk_Vesk, hincrbyfloat);
ZEND_METHOD(Vesk_Vesk, incr);
ZEND_METHOD(Vesk_Vesk, decr);
ZEND_METHOD(Vesk_Vesk, incrby);
ZEND_METHOD(Vesk_Vesk, decrby);
ZEND_METHOD(Vesk_Vesk, incrbyfloat);
ZEND_METHOD(Vesk_Vesk, smembers);
ZEND_METHOD(Vesk_Vesk, sismember);
ZEND_METHOD(Vesk_Vesk, smismember);
ZEND_METHOD(Vesk_Vesk, srem);
ZEND_METHOD(Vesk_Vesk, sadd);
ZEND_METHOD(Vesk_Vesk, smove);
ZEND_METHOD(Vesk_Vesk, spop);
ZEND_METHOD(Vesk_Vesk, srandmember);
ZEND_METHOD(Vesk_Vesk, scard);
ZEND_METHOD(Vesk_Vesk, strlen);
ZEND_METHOD(Vesk_Vesk, hlen);
ZEND_METHOD(Vesk_Vesk, llen);
ZEND_METHOD(Vesk_Vesk, zadd);
ZEND_METHOD(Vesk_Vesk, zrange);
ZEND_METHOD(Vesk_Vesk, zrevrange);
ZEND_METHOD(Vesk_Vesk, zrangebyscore);
ZEND_METHOD(Vesk_Vesk, zrevrangebyscore);
ZEND_METHOD(Vesk_Vesk, zrangebylex);
ZEND_METHOD(Vesk_Vesk, zrevrangebylex);
ZEND_METHOD(Vesk_Vesk, zrank);
ZEND_METHOD(Vesk_Vesk, zrevrank);
ZEND_METHOD(Vesk_Vesk, zrem);
ZEND_METHOD(Vesk_Vesk, zremrangebylex);
ZEND_METHOD(Vesk_Vesk, zremrangebyrank);
ZEND_METHOD(Vesk_Vesk, zremrangebyscore);
ZEND_METHOD(Vesk_Vesk, zcard);
ZEND_METHOD(Vesk_Vesk, zcount);
ZEND_METHOD(Vesk_Vesk, zdiff);
ZEND_METHOD(Vesk_Vesk, zdiffstore);
ZEND_METHOD(Vesk_Vesk, zincrby);
ZEND_METHOD(Vesk_Vesk, zlexcount);
ZEND_METHOD(Vesk_Vesk, zmscore);
ZEND_METHOD(Vesk_Vesk, zscore);
ZEND_METHOD(Vesk_Vesk, zinter);
ZEND_METHOD(Vesk_Vesk, zinterstore);
ZEND_METHOD(Vesk_Vesk, zunion);
ZEND_METHOD(Vesk_Vesk, zunionstore);
ZEND_METHOD(Vesk_Vesk, zpopmin);
ZEND_METHOD(Vesk_Vesk, zpopmax);
ZEND_METHOD(Vesk_Vesk, refreshHandles);
ZEND_METHOD(Vesk_Vesk, clearLastError);
ZEND_METHOD(Vesk_Future, value);


static const zend_function_entry class_Vesk_Vesk_methods[] = {
	ZEND_ME(Vesk_Vesk, __construct, arginfo_class_Vesk_Vesk___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, connect, arginfo_class_Vesk_Vesk_connect, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, listen, arginfo_class_Vesk_Vesk_listen, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, onFlushed, arginfo_class_Vesk_Vesk_onFlushed, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, onInvalidated, arginfo_class_Vesk_Vesk_onInvalidated, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, dispatchEvents, arginfo_class_Vesk_Vesk_dispatchEvents, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, getOption, arginfo_class_Vesk_Vesk_getOption, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, option, arginfo_class_Vesk_Vesk_option, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, setOption, arginfo_class_Vesk_Vesk_setOption, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, getReadTimeout, arginfo_class_Vesk_Vesk_getReadTimeout, ZEND_ACC_PUBLIC)
	ZEND_MALIAS(Vesk_Vesk, readTimeout, getReadTimeout, arginfo_class_Vesk_Vesk_readTimeout, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, _serialize, arginfo_class_Vesk_Vesk__serialize, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, _unserialize, arginfo_class_Vesk_Vesk__unserialize, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, _prefix, arginfo_class_Vesk_Vesk__prefix, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, getLastError, arginfo_class_Vesk_Vesk_getLastError, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, socketId, arginfo_class_Vesk_Vesk_socketId, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, socketKey, arginfo_class_Vesk_Vesk_socketKey, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, stats, arginfo_class_Vesk_Vesk_stats, ZEND_ACC_PUBLIC|ZEND_ACC_STATIC)
	ZEND_ME(Vesk_Vesk, rawCommand, arginfo_class_Vesk_Vesk_rawCommand, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, select, arginfo_class_Vesk_Vesk_select, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, auth, arginfo_class_Vesk_Vesk_auth, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, info, arginfo_class_Vesk_Vesk_info, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, flushdb, arginfo_class_Vesk_Vesk_flushdb, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, flushall, arginfo_class_Vesk_Vesk_flushall, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, dbsize, arginfo_class_Vesk_Vesk_dbsize, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, ping, arginfo_class_Vesk_Vesk_ping, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, ttl, arginfo_class_Vesk_Vesk_ttl, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, pttl, arginfo_class_Vesk_Vesk_pttl, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, exists, arginfo_class_Vesk_Vesk_exists, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, eval, arginfo_class_Vesk_Vesk_eval, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, evalsha, arginfo_class_Vesk_Vesk_evalsha, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, get, arginfo_class_Vesk_Vesk_get, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, getrange, arginfo_class_Vesk_Vesk_getrange, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, setrange, arginfo_class_Vesk_Vesk_setrange, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, getbit, arginfo_class_Vesk_Vesk_getbit, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, setbit, arginfo_class_Vesk_Vesk_setbit, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, append, arginfo_class_Vesk_Vesk_append, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, set, arginfo_class_Vesk_Vesk_set, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, setex, arginfo_class_Vesk_Vesk_setex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, psetex, arginfo_class_Vesk_Vesk_psetex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, setnx, arginfo_class_Vesk_Vesk_setnx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, mget, arginfo_class_Vesk_Vesk_mget, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, mset, arginfo_class_Vesk_Vesk_mset, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, msetnx, arginfo_class_Vesk_Vesk_msetnx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, rename, arginfo_class_Vesk_Vesk_rename, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, renamenx, arginfo_class_Vesk_Vesk_renamenx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, del, arginfo_class_Vesk_Vesk_del, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, unlink, arginfo_class_Vesk_Vesk_unlink, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, expire, arginfo_class_Vesk_Vesk_expire, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, expireat, arginfo_class_Vesk_Vesk_expireat, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lrange, arginfo_class_Vesk_Vesk_lrange, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lpush, arginfo_class_Vesk_Vesk_lpush, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, rpush, arginfo_class_Vesk_Vesk_rpush, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lpushx, arginfo_class_Vesk_Vesk_lpushx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, rpushx, arginfo_class_Vesk_Vesk_rpushx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lset, arginfo_class_Vesk_Vesk_lset, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lpop, arginfo_class_Vesk_Vesk_lpop, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, rpop, arginfo_class_Vesk_Vesk_rpop, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lrem, arginfo_class_Vesk_Vesk_lrem, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, lindex, arginfo_class_Vesk_Vesk_lindex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, linsert, arginfo_class_Vesk_Vesk_linsert, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, ltrim, arginfo_class_Vesk_Vesk_ltrim, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hget, arginfo_class_Vesk_Vesk_hget, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hstrlen, arginfo_class_Vesk_Vesk_hstrlen, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hgetall, arginfo_class_Vesk_Vesk_hgetall, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hkeys, arginfo_class_Vesk_Vesk_hkeys, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hvals, arginfo_class_Vesk_Vesk_hvals, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hmget, arginfo_class_Vesk_Vesk_hmget, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hmset, arginfo_class_Vesk_Vesk_hmset, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hexists, arginfo_class_Vesk_Vesk_hexists, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hsetnx, arginfo_class_Vesk_Vesk_hsetnx, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hset, arginfo_class_Vesk_Vesk_hset, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hdel, arginfo_class_Vesk_Vesk_hdel, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hincrby, arginfo_class_Vesk_Vesk_hincrby, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hincrbyfloat, arginfo_class_Vesk_Vesk_hincrbyfloat, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, incr, arginfo_class_Vesk_Vesk_incr, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, decr, arginfo_class_Vesk_Vesk_decr, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, incrby, arginfo_class_Vesk_Vesk_incrby, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, decrby, arginfo_class_Vesk_Vesk_decrby, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, incrbyfloat, arginfo_class_Vesk_Vesk_incrbyfloat, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, smembers, arginfo_class_Vesk_Vesk_smembers, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, sismember, arginfo_class_Vesk_Vesk_sismember, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, smismember, arginfo_class_Vesk_Vesk_smismember, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, srem, arginfo_class_Vesk_Vesk_srem, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, sadd, arginfo_class_Vesk_Vesk_sadd, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, smove, arginfo_class_Vesk_Vesk_smove, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, spop, arginfo_class_Vesk_Vesk_spop, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, srandmember, arginfo_class_Vesk_Vesk_srandmember, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, scard, arginfo_class_Vesk_Vesk_scard, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, strlen, arginfo_class_Vesk_Vesk_strlen, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, hlen, arginfo_class_Vesk_Vesk_hlen, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, llen, arginfo_class_Vesk_Vesk_llen, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zadd, arginfo_class_Vesk_Vesk_zadd, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrange, arginfo_class_Vesk_Vesk_zrange, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrevrange, arginfo_class_Vesk_Vesk_zrevrange, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrangebyscore, arginfo_class_Vesk_Vesk_zrangebyscore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrevrangebyscore, arginfo_class_Vesk_Vesk_zrevrangebyscore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrangebylex, arginfo_class_Vesk_Vesk_zrangebylex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrevrangebylex, arginfo_class_Vesk_Vesk_zrevrangebylex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrank, arginfo_class_Vesk_Vesk_zrank, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrevrank, arginfo_class_Vesk_Vesk_zrevrank, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zrem, arginfo_class_Vesk_Vesk_zrem, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zremrangebylex, arginfo_class_Vesk_Vesk_zremrangebylex, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zremrangebyrank, arginfo_class_Vesk_Vesk_zremrangebyrank, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zremrangebyscore, arginfo_class_Vesk_Vesk_zremrangebyscore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zcard, arginfo_class_Vesk_Vesk_zcard, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zcount, arginfo_class_Vesk_Vesk_zcount, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zdiff, arginfo_class_Vesk_Vesk_zdiff, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zdiffstore, arginfo_class_Vesk_Vesk_zdiffstore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zincrby, arginfo_class_Vesk_Vesk_zincrby, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zlexcount, arginfo_class_Vesk_Vesk_zlexcount, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zmscore, arginfo_class_Vesk_Vesk_zmscore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zscore, arginfo_class_Vesk_Vesk_zscore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zinter, arginfo_class_Vesk_Vesk_zinter, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zinterstore, arginfo_class_Vesk_Vesk_zinterstore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zunion, arginfo_class_Vesk_Vesk_zunion, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zunionstore, arginfo_class_Vesk_Vesk_zunionstore, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zpopmin, arginfo_class_Vesk_Vesk_zpopmin, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, zpopmax, arginfo_class_Vesk_Vesk_zpopmax, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, refreshHandles, arginfo_class_Vesk_Vesk_refreshHandles, ZEND_ACC_PUBLIC)
	ZEND_ME(Vesk_Vesk, clearLastError, arginfo_class_Vesk_Vesk_clearLastError, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


static const zend_function_entry class_Vesk_Event_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Vesk_Future_methods[] = {
	ZEND_ME(Vesk_Future, value, arginfo_class_Vesk_Future_value, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


static const zend_function_entry class_Vesk_Exception_methods[] = {
	ZEND_FE_END
};

static zend_class_entry *register_class_Vesk_Vesk(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vesk", "Vesk", class_Vesk_Vesk_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);

	zval const_OPT_PREFIX_value;
	ZVAL_LONG(&const_OPT_PREFIX_value, 2);
	zend_string *const_OPT_PREFIX_name = zend_string_init_interned("OPT_PREFIX", sizeof("OPT_PREFIX") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_PREFIX_name, &const_OPT_PREFIX_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_PREFIX_name);

	zval const_OPT_READ_TIMEOUT_value;
	ZVAL_LONG(&const_OPT_READ_TIMEOUT_value, 3);
	zend_string *const_OPT_READ_TIMEOUT_name = zend_string_init_interned("OPT_READ_TIMEOUT", sizeof("OPT_READ_TIMEOUT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_READ_TIMEOUT_name, &const_OPT_READ_TIMEOUT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_READ_TIMEOUT_name);

	zval const_OPT_PHPREDIS_COMPATIBILITY_value;
	ZVAL_LONG(&const_OPT_PHPREDIS_COMPATIBILITY_value, 100);
	zend_string *const_OPT_PHPREDIS_COMPATIBILITY_name = zend_string_init_interned("OPT_PHPREDIS_COMPATIBILITY", sizeof("OPT_PHPREDIS_COMPATIBILITY") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_PHPREDIS_COMPATIBILITY_name, &const_OPT_PHPREDIS_COMPATIBILITY_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_PHPREDIS_COMPATIBILITY_name);

	zval const_OPT_SERIALIZER_value;
	ZVAL_LONG(&const_OPT_SERIALIZER_value, 1);
	zend_string *const_OPT_SERIALIZER_name = zend_string_init_interned("OPT_SERIALIZER", sizeof("OPT_SERIALIZER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_SERIALIZER_name, &const_OPT_SERIALIZER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_SERIALIZER_name);

	zval const_OPT_COMPRESSION_value;
	ZVAL_LONG(&const_OPT_COMPRESSION_value, 7);
	zend_string *const_OPT_COMPRESSION_name = zend_string_init_interned("OPT_COMPRESSION", sizeof("OPT_COMPRESSION") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_COMPRESSION_name, &const_OPT_COMPRESSION_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_COMPRESSION_name);

	zval const_OPT_COMPRESSION_LEVEL_value;
	ZVAL_LONG(&const_OPT_COMPRESSION_LEVEL_value, 9);
	zend_string *const_OPT_COMPRESSION_LEVEL_name = zend_string_init_interned("OPT_COMPRESSION_LEVEL", sizeof("OPT_COMPRESSION_LEVEL") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_OPT_COMPRESSION_LEVEL_name, &const_OPT_COMPRESSION_LEVEL_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_OPT_COMPRESSION_LEVEL_name);

	zval const_SERIALIZER_NONE_value;
	ZVAL_LONG(&const_SERIALIZER_NONE_value, 0);
	zend_string *const_SERIALIZER_NONE_name = zend_string_init_interned("SERIALIZER_NONE", sizeof("SERIALIZER_NONE") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SERIALIZER_NONE_name, &const_SERIALIZER_NONE_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SERIALIZER_NONE_name);

	zval const_SERIALIZER_PHP_value;
	ZVAL_LONG(&const_SERIALIZER_PHP_value, 1);
	zend_string *const_SERIALIZER_PHP_name = zend_string_init_interned("SERIALIZER_PHP", sizeof("SERIALIZER_PHP") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SERIALIZER_PHP_name, &const_SERIALIZER_PHP_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SERIALIZER_PHP_name);

	zval const_SERIALIZER_MSGPACK_value;
	ZVAL_LONG(&const_SERIALIZER_MSGPACK_value, 3);
	zend_string *const_SERIALIZER_MSGPACK_name = zend_string_init_interned("SERIALIZER_MSGPACK", sizeof("SERIALIZER_MSGPACK") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SERIALIZER_MSGPACK_name, &const_SERIALIZER_MSGPACK_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SERIALIZER_MSGPACK_name);

	zval const_SERIALIZER_IGBINARY_value;
	ZVAL_LONG(&const_SERIALIZER_IGBINARY_value, 2);
	zend_string *const_SERIALIZER_IGBINARY_name = zend_string_init_interned("SERIALIZER_IGBINARY", sizeof("SERIALIZER_IGBINARY") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SERIALIZER_IGBINARY_name, &const_SERIALIZER_IGBINARY_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SERIALIZER_IGBINARY_name);

	zval const_SERIALIZER_JSON_value;
	ZVAL_LONG(&const_SERIALIZER_JSON_value, 4);
	zend_string *const_SERIALIZER_JSON_name = zend_string_init_interned("SERIALIZER_JSON", sizeof("SERIALIZER_JSON") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SERIALIZER_JSON_name, &const_SERIALIZER_JSON_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SERIALIZER_JSON_name);

	zval const_COMPRESSION_NONE_value;
	ZVAL_LONG(&const_COMPRESSION_NONE_value, 0);
	zend_string *const_COMPRESSION_NONE_name = zend_string_init_interned("COMPRESSION_NONE", sizeof("COMPRESSION_NONE") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_COMPRESSION_NONE_name, &const_COMPRESSION_NONE_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_COMPRESSION_NONE_name);

	zval const_COMPRESSION_LZF_value;
	ZVAL_LONG(&const_COMPRESSION_LZF_value, 1);
	zend_string *const_COMPRESSION_LZF_name = zend_string_init_interned("COMPRESSION_LZF", sizeof("COMPRESSION_LZF") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_COMPRESSION_LZF_name, &const_COMPRESSION_LZF_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_COMPRESSION_LZF_name);

	zval const_COMPRESSION_LZ4_value;
	ZVAL_LONG(&const_COMPRESSION_LZ4_value, 3);
	zend_string *const_COMPRESSION_LZ4_name = zend_string_init_interned("COMPRESSION_LZ4", sizeof("COMPRESSION_LZ4") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_COMPRESSION_LZ4_name, &const_COMPRESSION_LZ4_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_COMPRESSION_LZ4_name);

	zval const_COMPRESSION_ZSTD_value;
	ZVAL_LONG(&const_COMPRESSION_ZSTD_value, 2);
	zend_string *const_COMPRESSION_ZSTD_name = zend_string_init_interned("COMPRESSION_ZSTD", sizeof("COMPRESSION_ZSTD") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_COMPRESSION_ZSTD_name, &const_COMPRESSION_ZSTD_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_COMPRESSION_ZSTD_name);

	zval const_BEFORE_value;
	zend_string *const_BEFORE_value_str = zend_string_init("BEFORE", strlen("BEFORE"), 1);
	ZVAL_STR(&const_BEFORE_value, const_BEFORE_value_str);
	zend_string *const_BEFORE_name = zend_string_init_interned("BEFORE", sizeof("BEFORE") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_BEFORE_name, &const_BEFORE_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_BEFORE_name);

	zval const_AFTER_value;
	zend_string *const_AFTER_value_str = zend_string_init("AFTER", strlen("AFTER"), 1);
	ZVAL_STR(&const_AFTER_value, const_AFTER_value_str);
	zend_string *const_AFTER_name = zend_string_init_interned("AFTER", sizeof("AFTER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_AFTER_name, &const_AFTER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_AFTER_name);

	return class_entry;
}

static zend_class_entry *register_class_Vesk_Event(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vesk", "Event", class_Vesk_Event_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);

	zval const_INVALIDATED_value;
	ZVAL_LONG(&const_INVALIDATED_value, 1);
	zend_string *const_INVALIDATED_name = zend_string_init_interned("INVALIDATED", sizeof("INVALIDATED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_INVALIDATED_name, &const_INVALIDATED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_INVALIDATED_name);

	zval const_Invalidated_value;
	ZVAL_LONG(&const_Invalidated_value, 1);
	zend_string *const_Invalidated_name = zend_string_init_interned("Invalidated", sizeof("Invalidated") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_Invalidated_name, &const_Invalidated_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_Invalidated_name);

	zval const_FLUSHED_value;
	ZVAL_LONG(&const_FLUSHED_value, 2);
	zend_string *const_FLUSHED_name = zend_string_init_interned("FLUSHED", sizeof("FLUSHED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_FLUSHED_name, &const_FLUSHED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_FLUSHED_name);

	zval const_Flushed_value;
	ZVAL_LONG(&const_Flushed_value, 2);
	zend_string *const_Flushed_name = zend_string_init_interned("Flushed", sizeof("Flushed") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_Flushed_name, &const_Flushed_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_Flushed_name);

	zval property_type_default_value;
	ZVAL_LONG(&property_type_default_value, 0);
	zend_string *property_type_name = zend_string_init("type", sizeof("type") - 1, 1);
	zend_declare_typed_property(class_entry, property_type_name, &property_type_default_value, ZEND_ACC_PUBLIC, NULL, (zend_type) ZEND_TYPE_INIT_MASK(MAY_BE_LONG));
	zend_string_release(property_type_name);

	zval property_key_default_value;
	ZVAL_NULL(&property_key_default_value);
	zend_string *property_key_name = zend_string_init("key", sizeof("key") - 1, 1);
	zend_declare_typed_property(class_entry, property_key_name, &property_key_default_value, ZEND_ACC_PUBLIC, NULL, (zend_type) ZEND_TYPE_INIT_MASK(MAY_BE_ANY));
	zend_string_release(property_key_name);

	return class_entry;
}

static zend_class_entry *register_class_Vesk_Future(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vesk", "Future", class_Vesk_Future_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);

	return class_entry;
}

static zend_class_entry *register_class_Vesk_Exception(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vesk", "Exception", class_Vesk_Exception_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}
