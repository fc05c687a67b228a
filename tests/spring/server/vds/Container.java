// The servlet container the test server runs in. Spring picks its WebSocket upgrade strategy by
// the classes on the class path, so each container runs with a class path of its own
// (tools/spring-server).
package vds;

import org.springframework.web.context.support.AnnotationConfigWebApplicationContext;

import java.util.List;
import java.util.Map;

interface Container {

	// Serves the application's DispatcherServlet at "/" on the plain connector and on one TLS
	// connector per entry of tls (name, certificate file, key file); returns each connector's
	// name and port, the plain one first.
	Map<String, Integer> start(AnnotationConfigWebApplicationContext app, String address, int port,
			List<String[]> tls) throws Exception;

	// The plain connector stops listening (connections are refused) and listens again.
	void stopEndpoint() throws Exception;

	void startEndpoint() throws Exception;

	void stop() throws Exception;
}
