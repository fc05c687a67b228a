// A queue server's STOMP side for the agent's tests: Spring's WebSocket message broker (Java
// configuration, no Spring Boot) in an embedded Tomcat on 127.0.0.1, driven by JSON command lines
// on stdin and reporting JSON event lines on stdout.
//
//   --port N              plain ws:// port (0, the default: any free port)
//   --address A           the address every connector listens on (127.0.0.1 by default)
//   --tls NAME:CERT:KEY   one more connector on a free port, wss:// with that PEM certificate
//   --send-buffer-limit N, --send-time-limit MS   Spring's per-session send limits (its defaults otherwise)
//
// Output: {"event":"listening","name":"plain"|NAME,"port":N} per connector, then {"event":"ready"};
// every event carries "t", the server's clock in milliseconds since the epoch;
// afterwards "handshake", "frame", "connected", "status", "closed" and "log" events (see
// StompConfig and LogEvents). Commands, each answered by {"event":"ok","cmd":...} or
// {"event":"error","cmd":...,"message":...}:
//   {"cmd":"print","device":"41"|"*","kind":"map"|"string"|"bytes","html":"...","count":1}
//        a print event to /device/<id>/command ("*": every destination subscribed to) with the
//        ticket's HTML, as a Map (JSON by Jackson), a String or a byte[] payload
//   {"cmd":"sessions"}        answer carries "sessions": [{"session","subscriptions":[...]}]
//   {"cmd":"stop-endpoint"}   closes every session (1001, going away) and stops listening
//   {"cmd":"start-endpoint"}  listens again on the same port and serves STOMP again
// The server ends when stdin closes, and on SIGTERM, stopping Tomcat and Spring in order.
package vds;

import org.apache.catalina.Context;
import org.apache.catalina.connector.Connector;
import org.apache.catalina.startup.Tomcat;
import org.apache.tomcat.util.net.SSLHostConfig;
import org.apache.tomcat.util.net.SSLHostConfigCertificate;
import org.apache.tomcat.websocket.server.WsSci;
import org.springframework.messaging.simp.SimpMessagingTemplate;
import org.springframework.web.context.support.AnnotationConfigWebApplicationContext;
import org.springframework.web.servlet.DispatcherServlet;
import org.springframework.web.socket.messaging.SubProtocolWebSocketHandler;

import com.fasterxml.jackson.databind.JsonNode;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

public final class SpringTestServer {

	private final Tomcat tomcat = new Tomcat();
	private final List<Connector> connectors = new ArrayList<>();
	private final List<String> names = new ArrayList<>();
	private AnnotationConfigWebApplicationContext app;
	private String address = "127.0.0.1";

	public static void main(String[] args) throws Exception {
		LogEvents.install();
		SpringTestServer server = new SpringTestServer();
		server.start(args);
		Runtime.getRuntime().addShutdownHook(new Thread(server::shutdown));
		server.commands();
		server.shutdown();
		System.exit(0);
	}

	private void start(String[] args) throws Exception {
		int port = 0;
		List<String[]> tls = new ArrayList<>();
		for (int i = 0; i + 1 < args.length; i += 2) {
			switch (args[i]) {
				case "--port": port = Integer.parseInt(args[i + 1]); break;
				case "--address": address = args[i + 1]; break;
				case "--tls": tls.add(args[i + 1].split(":", 3)); break;
				case "--send-buffer-limit": StompConfig.sendBufferSizeLimit = Integer.parseInt(args[i + 1]); break;
				case "--send-time-limit": StompConfig.sendTimeLimit = Integer.parseInt(args[i + 1]); break;
				default: throw new IllegalArgumentException("unknown option " + args[i]);
			}
		}
		File base = Files.createTempDirectory("vds-spring-").toFile();
		base.deleteOnExit();
		tomcat.setBaseDir(base.getPath());
		addConnector("plain", port, null, null);
		for (String[] t : tls) {
			addConnector(t[0], 0, t[1], t[2]);
		}
		tomcat.setConnector(connectors.get(0));

		Context context = tomcat.addContext("", base.getPath());
		context.addServletContainerInitializer(new WsSci(), null);
		app = new AnnotationConfigWebApplicationContext();
		app.register(StompConfig.class);
		Tomcat.addServlet(context, "spring", new DispatcherServlet(app)).setLoadOnStartup(1);
		context.addServletMappingDecoded("/", "spring");
		tomcat.start();
		for (int i = 0; i < connectors.size(); ++i) {
			Connector c = connectors.get(i);
			// A restarted endpoint listens where the agents look for it.
			c.setPort(c.getLocalPort());
			Events.emit("listening", "name", names.get(i), "port", c.getLocalPort());
		}
		Events.emit("ready");
	}

	private void addConnector(String name, int port, String cert, String key) {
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

	private void commands() throws Exception {
		BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
		String line;
		while ((line = in.readLine()) != null) {
			if (line.trim().isEmpty()) {
				continue;
			}
			String cmd = "";
			try {
				JsonNode command = Events.json().readTree(line);
				cmd = command.path("cmd").asText();
				Events.emit(run(cmd, command));
			}
			catch (Exception ex) {
				Events.emit("error", "cmd", cmd, "message", String.valueOf(ex));
			}
		}
	}

	private Map<String, Object> run(String cmd, JsonNode command) throws Exception {
		Map<String, Object> ok = Events.event("ok", "cmd", cmd);
		switch (cmd) {
			case "print": ok.put("sent", print(command)); break;
			case "sessions": ok.put("sessions", Sessions.list()); break;
			case "stop-endpoint": stopEndpoint(); break;
			case "start-endpoint": startEndpoint(); break;
			default: throw new IllegalArgumentException("unknown command");
		}
		return ok;
	}

	private int print(JsonNode command) {
		String device = command.path("device").asText("1");
		String kind = command.path("kind").asText("map");
		int count = command.path("count").asInt(1);
		List<String> destinations = "*".equals(device) ? Sessions.destinations()
				: Collections.singletonList("/device/" + device + "/command");

		Map<String, Object> ticket = new LinkedHashMap<>();
		ticket.put("patternRu", command.path("html").asText());
		Map<String, Object> data = new LinkedHashMap<>();
		data.put("ticketTemplate", ticket);
		Map<String, Object> event = new LinkedHashMap<>();
		event.put("event", "print");
		event.put("data", data);
		Object payload;
		try {
			String text = Events.json().writeValueAsString(event);
			payload = "map".equals(kind) ? event : "string".equals(kind) ? text
					: "bytes".equals(kind) ? text.getBytes(StandardCharsets.UTF_8) : null;
		}
		catch (Exception ex) {
			throw new IllegalStateException(ex);
		}
		if (payload == null) {
			throw new IllegalArgumentException("kind is map, string or bytes");
		}
		SimpMessagingTemplate template = app.getBean(SimpMessagingTemplate.class);
		int sent = 0;
		for (int i = 0; i < count; ++i) {
			for (String destination : destinations) {
				template.convertAndSend(destination, payload);
				++sent;
			}
		}
		return sent;
	}

	private SubProtocolWebSocketHandler stompHandler() {
		return app.getBean("subProtocolWebSocketHandler", SubProtocolWebSocketHandler.class);
	}

	private void stopEndpoint() throws Exception {
		stompHandler().stop();
		// The close frames go out before the listening socket and its connections are gone.
		long deadline = System.nanoTime() + 5_000_000_000L;
		while (!Sessions.list().isEmpty() && System.nanoTime() < deadline) {
			Thread.sleep(20);
		}
		connectors.get(0).stop();
	}

	private void startEndpoint() throws Exception {
		stompHandler().start();
		connectors.get(0).start();
	}

	private synchronized void shutdown() {
		if (app == null) {
			return;
		}
		try {
			tomcat.stop();
			tomcat.destroy();
		}
		catch (Exception ex) {
			Events.emit("error", "cmd", "shutdown", "message", String.valueOf(ex));
		}
		app = null;
	}
}
