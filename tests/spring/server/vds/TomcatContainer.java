// Embedded Tomcat 9 with its JSR-356 WebSocket support (WsSci).
package vds;

import org.apache.catalina.Context;
import org.apache.catalina.connector.Connector;
import org.apache.catalina.startup.Tomcat;
import org.apache.tomcat.util.net.SSLHostConfig;
import org.apache.tomcat.util.net.SSLHostConfigCertificate;
import org.apache.tomcat.websocket.server.WsSci;
import org.springframework.web.context.support.AnnotationConfigWebApplicationContext;
import org.springframework.web.servlet.DispatcherServlet;

import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

final class TomcatContainer implements Container {

	private final Tomcat tomcat = new Tomcat();
	private final List<Connector> connectors = new ArrayList<>();
	private final List<String> names = new ArrayList<>();
	private File base;

	@Override
	public Map<String, Integer> start(AnnotationConfigWebApplicationContext app, String address, int port,
			List<String[]> tls) throws Exception {
		base = Files.createTempDirectory("vds-spring-").toFile();
		tomcat.setBaseDir(base.getPath());
		addConnector("plain", address, port, null, null);
		for (String[] t : tls) {
			addConnector(t[0], address, 0, t[1], t[2]);
		}
		tomcat.setConnector(connectors.get(0));

		Context context = tomcat.addContext("", base.getPath());
		context.addServletContainerInitializer(new WsSci(), null);
		Tomcat.addServlet(context, "spring", new DispatcherServlet(app)).setLoadOnStartup(1);
		context.addServletMappingDecoded("/", "spring");
		tomcat.start();
		Map<String, Integer> ports = new LinkedHashMap<>();
		for (int i = 0; i < connectors.size(); ++i) {
			Connector c = connectors.get(i);
			// A restarted endpoint listens where the agents look for it.
			c.setPort(c.getLocalPort());
			ports.put(names.get(i), c.getLocalPort());
		}
		return ports;
	}

	private void addConnector(String name, String address, int port, String cert, String key) {
		Connector c = new Connector("org.apache.coyote.http11.Http11NioProtocol");
		c.setPort(port);
		c.setProperty("address", address);
		// Stopping the endpoint must refuse connections, not leave them waiting in the backlog.
		c.setProperty("bindOnInit", "false");
		if (cert != null) {
			c.setScheme("https");
			c.setSecure(true);
			c.setProperty("SSLEnabled", "true");
			SSLHostConfig host = new SSLHostConfig();
			SSLHostConfigCertificate certificate =
					new SSLHostConfigCertificate(host, SSLHostConfigCertificate.Type.UNDEFINED);
			certificate.setCertificateFile(cert);
			certificate.setCertificateKeyFile(key);
			host.addCertificate(certificate);
			c.addSslHostConfig(host);
		}
		tomcat.getService().addConnector(c);
		connectors.add(c);
		names.add(name);
	}

	@Override
	public void stopEndpoint() throws Exception {
		connectors.get(0).stop();
	}

	@Override
	public void startEndpoint() throws Exception {
		connectors.get(0).start();
	}

	@Override
	public void stop() throws Exception {
		tomcat.stop();
		tomcat.destroy();
		// Tomcat's work folders under its base.
		try (java.util.stream.Stream<java.nio.file.Path> paths = Files.walk(base.toPath())) {
			paths.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
		}
	}
}
