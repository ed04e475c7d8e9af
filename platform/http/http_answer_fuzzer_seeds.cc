// Seeds for the HTTP answer fuzzer: answers as the test server writes them, chunked and
// compressed forms, redirects and error statuses.
#include <string>

#include "base/testing/seed_corpus.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  corpus.Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  corpus.Add("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  corpus.Add("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  corpus.Add("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08");
  corpus.Add("HTTP/1.0 200 OK\r\n\r\nbody until close");
  corpus.Add("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}
