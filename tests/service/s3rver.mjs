// A local S3-compatible server for the service's object-store tests: s3rver on loopback at a free port, its
// objects in the folder given as the first argument, with the bucket "kivro". Prints its base address as the
// first stdout line; ends when its standard input closes (so it never outlives the test that started it).
import S3rver from 's3rver';

const directory = process.argv[2];
if (!directory) {
  console.error('usage: s3rver.mjs FOLDER');
  process.exit(2);
}
const server = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory, configureBuckets: [{ name: 'kivro' }] });
const { port } = await server.run();
console.log(`http://127.0.0.1:${port}`);
process.stdin.on('end', () => server.close().finally(() => process.exit(0)));
process.stdin.resume();
