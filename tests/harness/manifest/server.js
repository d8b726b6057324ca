// A small HTTPS server for the update check's tests. Every request is answered
// from the folder given as the first argument, read anew each time:
// answer.json holds {"status": 200, "delay_ms": 0}, body.bin the body's bytes. Prints its port, then
// serves until its standard input closes.
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const dir = process.argv[2];
const server = https.createServer({
  cert: fs.readFileSync(path.join(dir, 'server.pem')),
  key: fs.readFileSync(path.join(dir, 'server.key')),
}, (req, res) => {
  const answer = JSON.parse(fs.readFileSync(path.join(dir, 'answer.json'), 'utf8'));
  fs.appendFileSync(path.join(dir, 'requests.log'), `${req.method} ${req.url}\n`);
  setTimeout(() => {
    res.writeHead(answer.status || 200, { 'content-type': 'application/json' });
    res.end(fs.readFileSync(path.join(dir, 'body.bin')));
  }, answer.delay_ms || 0);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
