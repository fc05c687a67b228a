// Embedded Jetty 9.4; Spring upgrades the requests itself through Jetty's WebSocketServerFactory.
package vds;

import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;
import org.springframework.web.context.support.AnnotationConfigWebApplicationContext;
import org.springframework.web.servlet.DispatcherServlet;

import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

final class JettyContainer implements Container {

	private Server server;
	private ServerConnector connector;

	@Override
	public Map<String, Integer> start(AnnotationConfigWebApplicationContext app, String address, int port,
			List<String[]> tls) throws Exception {
		if (!tls.isEmpty()) {
			throw new IllegalArgumentException("--tls is served by the Tomcat container only");
		}
		server = new Server();
		connector = new ServerConnector(server);
		connector.setHost(address);
		connector.setPort(port);
		server.addConnector(connector);
		ServletContextHandler context = new ServletContextHandler();
		context.setContextPath("/");
		ServletHolder spring = new ServletHolder("spring", new DispatcherServlet(app));
		spring.setInitOrder(1);
		context.addServlet(spring, "/");
		server.setHandler(context);
		server.start();
		connector.setPort(connector.getLocalPort());
		Map<String, Integer> ports = new LinkedHashMap<>();
		ports.put("plain", connector.getLocalPort());
		return ports;
	}

	@Override
	public void stopEndpoint() throws Exception {
		connector.stop();
	}

	@Override
	public void startEndpoint() throws Exception {
		connector.start();
	}

	@Override
	public void stop() throws Exception {
		server.stop();
	}
}
