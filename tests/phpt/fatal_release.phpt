--TEST--
A fatal error while a command is being formatted does not lose its request record
--EXTENSIONS--
vesk
--SKIPIF--
<?php
require __DIR__ . '/vesk.inc';
require __DIR__ . '/redis.inc';
vesk_skip_unless_tools('php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, 'cgi-fcgi');
vesk_require_redis();
?>
--FILE--
<?php
require __DIR__ . '/vesk.inc';
require __DIR__ . '/redis.inc';
/* One worker whose requests time out (a real fatal error, a longjmp through the module) while a
 * record is held: after more fatal requests than a process may hold records, the last request
 * must still find one. */
$fpm = vesk_fpm_start(['vesk.request_queue_size' => 64], 1);
$prelude = sprintf('<?php $r = new Vesk\Vesk(%s, %d); $r->setOption(Vesk\Vesk::OPT_SERIALIZER, Vesk\Vesk::SERIALIZER_PHP);',
                   var_export(vesk_host(), true), vesk_port());
$fatal = $prelude . ' set_time_limit(1); class Boom { function __serialize(): array { while (true) {} } }'
                  . ' $r->set("vesk:fatal", new Boom); echo "not reached";';
$fatals = 0;
for ($i = 0; $i < 10; $i++) {
    [$body] = vesk_fpm_requests($fpm, $fatal, 1);
    $fatals += $body === null || !str_contains((string)$body, 'not reached');
}
[$body] = vesk_fpm_requests($fpm, $prelude . ' var_export([$r->set("vesk:fatal", "fine"), $r->get("vesk:fatal")]);', 1);
vesk_fpm_stop($fpm);
echo "$fatals fatal requests\n", $body, "\n";
?>
--EXPECT--
10 fatal requests
array (
  0 => true,
  1 => 'fine',
)
