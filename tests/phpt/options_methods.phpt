--TEST--
The method surface of Vesk\Vesk: count and order of the method table, declared signatures, named arguments
--EXTENSIONS--
vesk
--FILE--
<?php
$class = new ReflectionClass(Vesk\Vesk::class);
$methods = $class->getMethods();
echo count($methods), " methods\n";
echo wordwrap(implode(' ', array_map(fn($m) => $m->name, $methods)), 100), "\n";

function signature(ReflectionMethod $m): string {
    $params = [];
    foreach ($m->getParameters() as $p) {
        $s = ($p->hasType() ? $p->getType() . ' ' : '') . ($p->isVariadic() ? '...' : '') . '$' . $p->name;
        if ($p->isDefaultValueAvailable()) $s .= ' = ' . var_export($p->getDefaultValue(), true);
        $params[] = $s;
    }
    $ret = $m->hasReturnType() ? ': ' . $m->getReturnType() : '';
    return ($m->isStatic() ? 'static ' : '') . ($m->isPublic() ? '' : 'NOT PUBLIC ') . $m->name . '(' . implode(', ', $params) . ')' . $ret;
}
foreach (['__construct', 'connect', 'onInvalidated', 'getOption', 'option', 'setOption', 'getReadTimeout',
          'readTimeout', '_prefix', 'getLastError', 'stats', 'cacheKeys', 'flushCache', 'rawCommand', 'info', 'get', 'set', 'lrem',
          'linsert', 'hset', 'hdel', 'zadd', 'zrangebylex', 'zinterstore', 'zpopmax', 'refreshHandles'] as $name) {
    echo signature($class->getMethod($name)), "\n";
}
$nonPublic = array_filter($methods, fn($m) => !$m->isPublic());
$static = array_map(fn($m) => $m->name, array_filter($methods, fn($m) => $m->isStatic()));
echo "non-public: ", count($nonPublic), ", static: ", implode(',', $static), "\n";

/* Named arguments go by the declared names: `key` reaches the method (which then needs a
 * connection), an undeclared name is refused before it. */
$r = new Vesk\Vesk();
foreach ([fn() => $r->get(key: 'k'), fn() => $r->get(name: 'k'), fn() => $r->setOption(value: 1, option: 8)] as $call) {
    try {
        var_dump($call());
    } catch (Throwable $e) {
        echo get_class($e), ($e instanceof Vesk\Exception ? '' : ': ' . $e->getMessage()), "\n";
    }
}
?>
--EXPECTF--
235 methods
__construct connect listen onFlushed onInvalidated dispatchEvents getOption option setOption
getReadTimeout readTimeout _serialize _unserialize _pack _unpack _compress _uncompress _prefix
getLastError socketId socketKey stats cacheKeys flushCache rawCommand select auth info flushdb
flushall dbsize ping ttl pttl exists eval evalsha get getrange setrange getbit setbit append set
setex psetex setnx mget mset msetnx rename renamenx del unlink expire expireat lrange lpush rpush
lpushx rpushx lset lpop rpop lrem lindex linsert ltrim hget hstrlen hgetall hkeys hvals hmget hmset
hexists hsetnx hset hdel hincrby hincrbyfloat incr decr incrby decrby incrbyfloat smembers sismember
smismember srem sadd smove spop srandmember scard strlen hlen llen zadd zrange zrevrange
zrangebyscore zrevrangebyscore zrangebylex zrevrangebylex zrank zrevrank zrem zremrangebylex
zremrangebyrank zremrangebyscore zcard zcount zdiff zdiffstore zincrby zlexcount zmscore zscore
zinter zinterstore zunion zunionstore zpopmin zpopmax refreshHandles clearLastError bitcount bitop
bitpos client wait command acl pubsub zInterCard config copy dump echo evalsha_ro eval_ro expiretime
geoadd geodist geohash geopos georadius georadiusbymember georadius_ro georadiusbymember_ro
geosearch geosearchstore getdel getex getset hrandfield hscan keys lcs lmove lmpop lpos object
persist pexpire pexpireat pexpiretime pfadd pfcount pfmerge randomkey restore rpoplpush scan script
sdiff sdiffstore sinter sintercard sinterstore sort sort_ro sscan sunion sunionstore swapdb time
touch type xack xadd xautoclaim xclaim xdel xgroup xinfo xlen xpending xrange xread xreadgroup
xrevrange xtrim zmpop zrandmember zrangestore zscan pconnect isConnected close getHost getPort
getDbNum getTimeout getAuth multi pipeline exec discard watch unwatch blPop brPop bzPopMin bzPopMax
brpoplpush blmove blmpop bzmpop subscribe psubscribe unsubscribe punsubscribe publish
__construct(string $host = NULL, int $port = 6379, float $connect_timeout = 0.0, float $command_timeout = 0.0, array $context = array (
), int $database = 0)
connect(string $host, int $port = 6379, float $timeout = 0.0, ?string $persistent_id = NULL, int $retry_interval = 0, float $read_timeout = 0.0, array $context = array (
), int $database = 0): bool
onInvalidated(?callable $callback, ?string $pattern = NULL): bool
getOption(int $option): mixed
option(int $option, mixed $value = NULL): mixed
setOption(int $option, mixed $value): bool
getReadTimeout(): float|false
readTimeout(): float|false
_prefix(mixed $value): string
getLastError(): ?string
static stats(): array
static cacheKeys(array $options = array (
)): array
static flushCache(int $link): bool
rawCommand(string $cmd, mixed ...$args): mixed
info(string ...$sections): array
get(mixed $key): mixed
set(mixed $key, mixed $value, mixed $options = NULL): bool
lrem(mixed $key, mixed $mem, int $count = 0): int|false
linsert(mixed $key, string $op, mixed $pivot, mixed $element): int|false
hset(mixed $key, mixed ...$fields_and_vals): int|false
hdel(mixed $key, mixed $mem, string ...$mems): int|false
zadd(mixed $key, mixed ...$args): mixed
zrangebylex(mixed $key, mixed $min, mixed $max, int $offset = -1, int $count = -1): array|false
zinterstore(mixed $dst, array $keys, ?array $weights = NULL, mixed $options = NULL): int|false
zpopmax(mixed $key, int $count = 1): array|false
refreshHandles(): bool
non-public: 0, static: stats,cacheKeys,flushCache
Vesk\Exception
Error: Unknown named parameter $name

Warning: Vesk\Vesk::setOption(): OPT_REPLY_LITERAL is not supported: replies keep phpredis's default shapes in %s on line %d
bool(false)
