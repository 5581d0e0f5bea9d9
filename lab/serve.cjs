// Serves a folder on 127.0.0.1 only: `node serve.cjs FOLDER [PORT]` (0 or none: any free port).
// Prints the address once listening. Also used by the browser tests.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
};

function serve(folder, port) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    // A path that is no path (a bad escape, a NUL byte) is the asker's fault: 400, and the
    // server goes on serving.
    let file;
    try {
      const url = new URL(request.url, 'http://127.0.0.1');
      const name = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
      if (name.includes('\0')) throw new URIError('a NUL byte in the path');
      file = path.join(root, name);
    } catch (error) {
      response.writeHead(400, {'content-type': 'text/plain'}).end('bad request');
      return;
    }
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, {'content-type': 'text/plain'}).end('not found');
        return;
      }
      response.writeHead(200, {'content-type': types[path.extname(file)] || 'application/octet-stream'});
      response.end(data);
    });
  });
  // A request that cannot be parsed at all gets 400 from the server itself.
  server.on('clientError', (error, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

module.exports = {serve};

if (require.main === module) {
  const [folder, port] = process.argv.slice(2);
  serve(folder || '.', Number(port || 0)).then((server) => {
    console.log(`Quorvel Lab: http://127.0.0.1:${server.address().port}/ (Ctrl+C ends it)`);
  });
}
