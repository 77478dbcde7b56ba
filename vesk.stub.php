<?php

/** @generate-class-entries */

namespace Vesk {

class Vesk
{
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
    public const BEFORE = "BEFORE";
    /** @var string */
    public const AFTER = "AFTER";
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
