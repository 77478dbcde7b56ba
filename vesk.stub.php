<?php

/** @generate-class-entries */

namespace Vesk {

class Vesk
{
    /** @var int */
    public const ATOMIC = 0;
    /** @var int */
    public const OPT_TCP_KEEPALIVE = 6;
    /** @var int */
    public const OPT_REPLY_LITERAL = 8;
    /** @var int */
    public const OPT_NULL_MULTIBULK_AS_NULL = 10;
    /** @var int */
    public const COMPRESSION_ZSTD_MIN = 1;
    /** @var int */
    public const COMPRESSION_ZSTD_DEFAULT = 3;
    /** @var int */
    public const COMPRESSION_ZSTD_MAX = 22;
    /** @var int */
    public const OPT_MAX_RETRIES = 11;
    /** @var int */
    public const OPT_BACKOFF_ALGORITHM = 12;
    /** @var int */
    public const BACKOFF_ALGORITHM_DEFAULT = 0;
    /** @var int */
    public const BACKOFF_ALGORITHM_CONSTANT = 6;
    /** @var int */
    public const BACKOFF_ALGORITHM_UNIFORM = 5;
    /** @var int */
    public const BACKOFF_ALGORITHM_EXPONENTIAL = 4;
    /** @var int */
    public const BACKOFF_ALGORITHM_FULL_JITTER = 2;
    /** @var int */
    public const BACKOFF_ALGORITHM_EQUAL_JITTER = 3;
    /** @var int */
    public const BACKOFF_ALGORITHM_DECORRELATED_JITTER = 1;
    /** @var int */
    public const OPT_BACKOFF_BASE = 13;
    /** @var int */
    public const OPT_BACKOFF_CAP = 14;
    /** @var string */
    public const LEFT = "left";
    /** @var string */
    public const RIGHT = "right";
    /** @var int */
    public const MULTI = 1;
    /** @var int */
    public const PIPELINE = 2;
    /** @var int */
    public const OPT_PREFIX = 2;
    /** @var int */
    public const OPT_READ_TIMEOUT = 3;
    /** @var int */
    public const OPT_PHPREDIS_COMPATIBILITY = 100;
    /** @var int */
    public const OPT_SERIALIZER = 1;
    /** @var int */
    public const OPT_COMPRESSION = 7;
    /** @var int */
    public const OPT_COMPRESSION_LEVEL = 9;
    /** @var int */
    public const SERIALIZER_NONE = 0;
    /** @var int */
    public const SERIALIZER_PHP = 1;
    /** @var int */
    public const SERIALIZER_MSGPACK = 3;
    /** @var int */
    public const SERIALIZER_IGBINARY = 2;
    /** @var int */
    public const SERIALIZER_JSON = 4;
    /** @var int */
    public const COMPRESSION_NONE = 0;
    /** @var int */
    public const COMPRESSION_LZF = 1;
    /** @var int */
    public const COMPRESSION_LZ4 = 3;
    /** @var int */
    public const COMPRESSION_ZSTD = 2;
    /** @var string */
    public const BEFORE = "before";
    /** @var string */
    public const AFTER = "after";
    /** @var int */
    public const OPT_SCAN = 4;
    /** @var int */
    public const SCAN_NORETRY = 0;
    /** @var int */
    public const SCAN_RETRY = 1;
    /** @var int */
    public const SCAN_PREFIX = 2;
    /** @var int */
    public const SCAN_NOPREFIX = 3;
    /** @var int */
    public const REDIS_NOT_FOUND = 0;
    /** @var int */
    public const REDIS_STRING = 1;
    /** @var int */
    public const REDIS_SET = 2;
    /** @var int */
    public const REDIS_LIST = 3;
    /** @var int */
    public const REDIS_ZSET = 4;
    /** @var int */
    public const REDIS_HASH = 5;
    /** @var int */
    public const REDIS_STREAM = 6;

    public function __construct(string $host = null, int $port = 6379, float $connect_timeout = 0.0, float $command_timeout = 0.0, array $context = [], int $database = 0) {}
    public function connect(string $host, int $port = 6379, float $timeout = 0.0, ?string $persistent_id = null, int $retry_interval = 0, float $read_timeout = 0.0, array $context = [], int $database = 0): bool {}
    public function listen(?callable $callback): bool {}
    public function onFlushed(?callable $callback): bool {}
    public function onInvalidated(?callable $callback, ?string $pattern = null): bool {}
    public function dispatchEvents(): int|false {}
    public function getOption(int $option): mixed {}
    public function option(int $option, mixed $value = null): mixed {}
    public function setOption(int $option, mixed $value): bool {}
    public function getReadTimeout(): float|false {}
    /** @implementation-alias Vesk\Vesk::getReadTimeout */
    public function readTimeout(): float|false {}
    public function _serialize(mixed $value): mixed {}
    public function _unserialize(mixed $value): mixed {}
    public function _pack(mixed $value): string {}
    public function _unpack(string $value): mixed {}
    public function _compress(string $value): string {}
    public function _uncompress(string $value): string {}
    public function _prefix(mixed $value): string {}
    public function getLastError(): ?string {}
    public function socketId(): int|false {}
    public function socketKey(): string|false {}
    public static function stats(): array {}
    public static function cacheKeys(array $options = []): array {}
    public static function flushCache(int $link): bool {}
    public function rawCommand(string $cmd, mixed ...$args): mixed {}
    public function select(int $db): bool {}
    public function auth(mixed $auth): bool {}
    public function info(string ...$sections): array {}
    public function flushdb(bool $async = false): bool {}
    public function flushall(bool $async = false): bool {}
    public function dbsize(): int {}
    public function ping(string $arg = null): bool|string {}
    public function ttl(mixed $key): int {}
    public function pttl(mixed $key): int {}
    public function exists(mixed ...$keys): bool|int {}
    public function eval(mixed $script, array $args = [], int $num_keys = 0): mixed {}
    public function evalsha(string $sha, array $args = [], int $num_keys = 0): mixed {}
    public function get(mixed $key): mixed {}
    public function getrange(mixed $key, int $start, int $end): string|false {}
    public function setrange(mixed $key, int $start, mixed $value): int|false {}
    public function getbit(mixed $key, int $pos): int|false {}
    public function setbit(mixed $key, int $pos, int $val): int|false {}
    public function append(mixed $key, mixed $value): int|false {}
    public function set(mixed $key, mixed $value, mixed $options = null): bool {}
    public function setex(mixed $key, int $seconds, mixed $value): bool {}
    public function psetex(mixed $key, int $milliseconds, mixed $value): bool {}
    public function setnx(mixed $key, mixed $value): bool {}
    public function mget(array $keys): array|false {}
    public function mset(array $kvals): bool {}
    public function msetnx(array $kvals): int|false {}
    public function rename(mixed $key, mixed $newkey): bool {}
    public function renamenx(mixed $key, mixed $newkey): bool {}
    public function del(mixed ...$keys): int {}
    public function unlink(mixed ...$keys): int {}
    public function expire(mixed $key, int $seconds): int {}
    public function expireat(mixed $key, int $timestamp): int {}
    public function lrange(mixed $key, int $start, int $stop): mixed {}
    public function lpush(mixed $key, mixed $mem, mixed ...$mems): int|false {}
    public function rpush(mixed $key, mixed $mem, mixed ...$mems): int|false {}
    public function lpushx(mixed $key, mixed $mem, mixed ...$mems): int|false {}
    public function rpushx(mixed $key, mixed $mem, mixed ...$mems): int|false {}
    public function lset(mixed $key, int $index, mixed $mem): bool {}
    public function lpop(mixed $key, int $count = 0): mixed {}
    public function rpop(mixed $key, int $count = 0): mixed {}
    public function lrem(mixed $key, mixed $mem, int $count = 0): int|false {}
    public function lindex(mixed $key, int $index): mixed {}
    public function linsert(mixed $key, string $op, mixed $pivot, mixed $element): int|false {}
    public function ltrim(mixed $key, int $start, int $end): bool {}
    public function hget(mixed $hash, mixed $member): mixed {}
    public function hstrlen(mixed $hash, mixed $member): int|false {}
    public function hgetall(mixed $hash): array|false {}
    public function hkeys(mixed $hash): array|false {}
    public function hvals(mixed $hash): array|false {}
    public function hmget(mixed $hash, array $members): array|false {}
    public function hmset(mixed $hash, array $members): bool {}
    public function hexists(mixed $hash, mixed $member): bool {}
    public function hsetnx(mixed $hash, mixed $member, mixed $value): bool {}
    public function hset(mixed $key, mixed ...$fields_and_vals): int|false {}
    public function hdel(mixed $key, mixed $mem, string ...$mems): int|false {}
    public function hincrby(mixed $key, mixed $mem, int $value): int|false {}
    public function hincrbyfloat(mixed $key, mixed $mem, float $value): bool|float {}
    public function incr(mixed $key, int $by = 1): int|false {}
    public function decr(mixed $key, int $by = 1): int|false {}
    public function incrby(mixed $key, int $value): int|false {}
    public function decrby(mixed $key, int $value): int|false {}
    public function incrbyfloat(mixed $key, float $value): float|false {}
    public function smembers(mixed $set): array|false {}
    public function sismember(mixed $set, mixed $member): bool {}
    public function smismember(mixed $set, mixed ...$members): array|false {}
    public function srem(mixed $set, mixed $member, mixed ...$members): int|false {}
    public function sadd(mixed $set, mixed $member, mixed ...$members): int|false {}
    public function smove(mixed $srcset, mixed $dstset, mixed $member): int|false {}
    public function spop(mixed $set, int $count = 1): mixed {}
    public function srandmember(mixed $set, int $count = 1): mixed {}
    public function scard(mixed $key): int|false {}
    public function strlen(mixed $key): int|false {}
    public function hlen(mixed $key): int|false {}
    public function llen(mixed $key): int|false {}
    public function zadd(mixed $key, mixed ...$args): mixed {}
    public function zrange(mixed $key, mixed $start, mixed $end, mixed $options = null): array|false {}
    public function zrevrange(mixed $key, int $start, int $end, mixed $options = null): array|false {}
    public function zrangebyscore(mixed $key, mixed $start, mixed $end, mixed $options = null): array|false {}
    public function zrevrangebyscore(mixed $key, mixed $start, mixed $end, mixed $options = null): array|false {}
    public function zrangebylex(mixed $key, mixed $min, mixed $max, int $offset = -1, int $count = -1): array|false {}
    public function zrevrangebylex(mixed $key, mixed $max, mixed $min, int $offset = -1, int $count = -1): array|false {}
    public function zrank(mixed $key, mixed $rank): int|false {}
    public function zrevrank(mixed $key, mixed $rank): int|false {}
    public function zrem(mixed $key, mixed ...$args): int|false {}
    public function zremrangebylex(mixed $key, mixed $min, mixed $max): int|false {}
    public function zremrangebyrank(mixed $key, int $start, int $end): int|false {}
    public function zremrangebyscore(mixed $key, mixed $min, mixed $max): int|false {}
    public function zcard(mixed $key): int|false {}
    public function zcount(mixed $key, mixed $min, mixed $max): int|false {}
    public function zdiff(array $keys, ?array $options = null): array|false {}
    public function zdiffstore(mixed $dst, array $keys): int|false {}
    public function zincrby(mixed $key, float $score, mixed $mem): float|false {}
    public function zlexcount(mixed $key, mixed $min, mixed $max): int|false {}
    public function zmscore(mixed $key, mixed ...$mems): array|false {}
    public function zscore(mixed $key, mixed $member): float|false {}
    public function zinter(array $keys, ?array $weights = null, mixed $options = null): array|false {}
    public function zinterstore(mixed $dst, array $keys, ?array $weights = null, mixed $options = null): int|false {}
    public function zunion(array $keys, ?array $weights = null, mixed $options = null): array|false {}
    public function zunionstore(mixed $dst, array $keys, ?array $weights = null, mixed $options = null): int|false {}
    public function zpopmin(mixed $key, int $count = 1): array|false {}
    public function zpopmax(mixed $key, int $count = 1): array|false {}
    public function refreshHandles(): bool {}
    public function clearLastError(): bool {}
    public function bitcount(mixed $key, int $start = 0, int $end = -1, bool $bybit = false): int|false {}
    public function bitop(string $operation, mixed $deskey, mixed ...$srckeys): int|false {}
    public function bitpos(mixed $key, int $bit, int $start = 0, int $end = -1, bool $bybit = false): int|false {}
    public function client(string $opt, mixed ...$args): mixed {}
    public function wait(int $numreplicas, int $timeout): mixed {}
    public function command(mixed ...$args): mixed {}
    public function acl(string $subcmd, mixed ...$args): mixed {}
    public function pubsub(string $command, mixed ...$args): mixed {}
    public function zInterCard(array $keys, int $limit = -1): mixed {}
    public function config(string $operation, mixed ...$args): mixed {}
    public function copy(mixed $src, mixed $dst, ?array $options = null): bool {}
    public function dump(mixed $key): string|false {}
    public function echo(string $str): string|false {}
    public function evalsha_ro(string $sha1, array $args = [], int $num_keys = 0): mixed {}
    public function eval_ro(string $script, array $args = [], int $num_keys = 0): mixed {}
    public function expiretime(mixed $key): int|false {}
    public function geoadd(mixed $key, mixed $lng, mixed $lat, mixed $member, mixed ...$other_triples_and_options): int|false {}
    public function geodist(mixed $key, mixed $src, mixed $dst, ?string $unit = null): float|false {}
    public function geohash(mixed $key, mixed $member, mixed ...$other_members): array|false {}
    public function geopos(mixed $key, mixed $member, mixed ...$other_members): array|false {}
    public function georadius(mixed $key, mixed $lng, mixed $lat, mixed $radius, string $unit, array $options = []): mixed {}
    public function georadiusbymember(mixed $key, mixed $member, mixed $radius, string $unit, array $options = []): mixed {}
    public function georadius_ro(mixed $key, mixed $lng, mixed $lat, mixed $radius, string $unit, array $options = []): mixed {}
    public function georadiusbymember_ro(mixed $key, mixed $member, mixed $radius, string $unit, array $options = []): mixed {}
    public function geosearch(mixed $key, mixed $position, mixed $shape, string $unit, array $options = []): array|false {}
    public function geosearchstore(mixed $dst, mixed $src, mixed $position, mixed $shape, string $unit, array $options = []): int|false {}
    public function getdel(mixed $key): mixed {}
    public function getex(mixed $key, ?array $options = null): mixed {}
    public function getset(mixed $key, mixed $value): mixed {}
    public function hrandfield(mixed $key, ?array $options = null): mixed {}
    public function hscan(mixed $key, mixed &$iterator, ?string $pattern = null, int $count = 0): array|false {}
    public function keys(string $pattern): array|false {}
    public function lcs(mixed $key1, mixed $key2, ?array $options = null): mixed {}
    public function lmove(mixed $src, mixed $dst, string $wherefrom, string $whereto): mixed {}
    public function lmpop(array $keys, string $from, int $count = 0): mixed {}
    public function lpos(mixed $key, mixed $value, ?array $options = null): mixed {}
    public function object(string $subcommand, mixed $key): mixed {}
    public function persist(mixed $key): bool {}
    public function pexpire(mixed $key, int $timeout, ?string $mode = null): bool {}
    public function pexpireat(mixed $key, int $timestamp, ?string $mode = null): bool {}
    public function pexpiretime(mixed $key): int|false {}
    public function pfadd(mixed $key, array $elements): int|false {}
    public function pfcount(mixed $key_or_keys, mixed ...$other_keys): int|false {}
    public function pfmerge(mixed $dst, array $srckeys): bool {}
    public function randomkey(): string|false {}
    public function restore(mixed $key, int $ttl, string $value, ?array $options = null): bool {}
    public function rpoplpush(mixed $srckey, mixed $dstkey): mixed {}
    public function scan(mixed &$iterator, ?string $pattern = null, int $count = 0, ?string $type = null): array|false {}
    public function script(string $command, mixed ...$args): mixed {}
    public function sdiff(mixed $key, mixed ...$other_keys): array|false {}
    public function sdiffstore(mixed $dst, mixed $key, mixed ...$other_keys): int|false {}
    public function sinter(mixed $key, mixed ...$other_keys): array|false {}
    public function sintercard(array $keys, int $limit = -1): int|false {}
    public function sinterstore(mixed $key, mixed ...$other_keys): int|false {}
    public function sort(mixed $key, ?array $options = null): mixed {}
    public function sort_ro(mixed $key, ?array $options = null): mixed {}
    public function sscan(mixed $key, mixed &$iterator, ?string $pattern = null, int $count = 0): array|false {}
    public function sunion(mixed $key, mixed ...$other_keys): array|false {}
    public function sunionstore(mixed $dst, mixed $key, mixed ...$other_keys): int|false {}
    public function swapdb(int $src, int $dst): bool {}
    public function time(): array|false {}
    public function touch(mixed $key_or_array, mixed ...$more_keys): int|false {}
    public function type(mixed $key): int|false {}
    public function xack(mixed $key, string $group, array $ids): int|false {}
    public function xadd(mixed $key, string $id, array $values, int $maxlen = 0, bool $approx = false, bool $nomkstream = false): string|false {}
    public function xautoclaim(mixed $key, string $group, string $consumer, int $min_idle, string $start, int $count = -1, bool $justid = false): array|false {}
    public function xclaim(mixed $key, string $group, string $consumer, int $min_idle, array $ids, array $options = []): array|false {}
    public function xdel(mixed $key, array $ids): int|false {}
    public function xgroup(string $operation, mixed $key = null, ?string $group = null, ?string $id_or_consumer = null, bool $mkstream = false, int $entries_read = -2): mixed {}
    public function xinfo(string $operation, mixed $arg1 = null, ?string $arg2 = null, int $count = -1): mixed {}
    public function xlen(mixed $key): int|false {}
    public function xpending(mixed $key, string $group, ?string $start = null, ?string $end = null, int $count = -1, ?string $consumer = null): array|false {}
    public function xrange(mixed $key, string $start, string $end, int $count = -1): array|false {}
    public function xread(array $streams, int $count = -1, int $block = -1): array|false {}
    public function xreadgroup(string $group, string $consumer, array $streams, int $count = -1, int $block = -1): array|false {}
    public function xrevrange(mixed $key, string $end, string $start, int $count = -1): array|false {}
    public function xtrim(mixed $key, string $threshold, bool $approx = false, bool $minid = false, int $limit = -1): int|false {}
    public function zmpop(array $keys, string $from, int $count = 0): mixed {}
    public function zrandmember(mixed $key, ?array $options = null): mixed {}
    public function zrangestore(mixed $dstkey, mixed $srckey, mixed $start, mixed $end, mixed $options = null): int|false {}
    public function zscan(mixed $key, mixed &$iterator, ?string $pattern = null, int $count = 0): array|false {}
    public function pconnect(string $host, int $port = 6379, float $timeout = 0.0, ?string $persistent_id = null, int $retry_interval = 0, float $read_timeout = 0.0, array $context = [], int $database = 0): bool {}
    public function isConnected(): bool {}
    public function close(): bool {}
    public function getHost(): string|false {}
    public function getPort(): int|false {}
    public function getDbNum(): int|false {}
    public function getTimeout(): float|false {}
    public function getAuth(): mixed {}
    public function multi(int $value = 1): Vesk|bool {}
    public function pipeline(): Vesk|bool {}
    public function exec(): array|false {}
    public function discard(): bool {}
    public function watch(mixed $key, mixed ...$other_keys): Vesk|bool {}
    public function unwatch(): bool {}
    public function blPop(mixed $key_or_keys, mixed $timeout_or_key, mixed ...$extra_args): Vesk|array|null|false {}
    public function brPop(mixed $key_or_keys, mixed $timeout_or_key, mixed ...$extra_args): Vesk|array|null|false {}
    public function bzPopMin(mixed $key_or_keys, mixed $timeout_or_key, mixed ...$extra_args): Vesk|array|null|false {}
    public function bzPopMax(mixed $key_or_keys, mixed $timeout_or_key, mixed ...$extra_args): Vesk|array|null|false {}
    public function brpoplpush(string $src, string $dst, int|float $timeout): mixed {}
    public function blmove(string $src, string $dst, string $wherefrom, string $whereto, int|float $timeout): mixed {}
    public function blmpop(float $timeout, array $keys, string $from, int $count = 0): mixed {}
    public function bzmpop(float $timeout, array $keys, string $from, int $count = 0): mixed {}
    public function subscribe(array $channels, callable $cb): bool {}
    public function psubscribe(array $patterns, callable $cb): bool {}
    public function unsubscribe(?array $channels = null): bool {}
    public function punsubscribe(?array $patterns = null): bool {}
    public function publish(string $channel, string $message): mixed {}
}

/**
 * A client of a Redis Cluster. Vesk's other methods are added to it at start-up (cluster.cc)
 * and routed by their first key's slot; these are its own.
 */
final class Cluster
{
    /** @var int */
    public const OPT_SLAVE_FAILOVER = 5;
    /** @var int */
    public const FAILOVER_NONE = 0;
    /** @var int */
    public const FAILOVER_ERROR = 1;
    /** @var int */
    public const FAILOVER_DISTRIBUTE = 2;
    /** @var int */
    public const FAILOVER_DISTRIBUTE_SLAVES = 3;

    public function __construct(?string $name, ?array $seeds = null, float $timeout = 0, float $read_timeout = 0,
                                bool $persistent = false, mixed $auth = null, ?array $context = null) {}
    public function ping(mixed $node, ?string $message = null): mixed {}
    public function info(mixed $node, string ...$sections): mixed {}
    public function flushdb(mixed $node, bool $async = false): mixed {}
    public function flushall(mixed $node, bool $async = false): mixed {}
    public function dbsize(mixed $node): mixed {}
    public function rawCommand(mixed $node, string $command, mixed ...$args): mixed {}
    public function scan(mixed &$iterator, mixed $node, ?string $pattern = null, int $count = 0): array|false {}
    public function keys(string $pattern): mixed {}
    public static function stats(): array {}
    public function setOption(int $option, mixed $value): bool {}
    public function getOption(int $option): mixed {}
}

class Event
{
    /** @var int */
    public const INVALIDATED = 1;
    /** @var int */
    public const Invalidated = 1;
    /** @var int */
    public const FLUSHED = 2;
    /** @var int */
    public const Flushed = 2;

    public int $type = 0;
    public mixed $key = null;
}

class Future
{
    public function value(): mixed {}
}

class Exception extends \RuntimeException
{
}

}
