// The queue server's STOMP side as its developers configure it: the endpoint /vorta-dev-service,
// a simple broker for /device, the application prefix /app and a handler for the devices' status
// events. Everything the test must see (frames, sessions, status bodies) goes to stdout as events.
package vds;

import org.springframework.context.ApplicationListener;
import org.springframework.context.annotation.Bean;
import org.springframework.context.annotation.Configuration;
import org.springframework.http.server.ServerHttpRequest;
import org.springframework.http.server.ServerHttpResponse;
import org.springframework.messaging.Message;
import org.springframework.messaging.handler.annotation.DestinationVariable;
import org.springframework.messaging.handler.annotation.MessageMapping;
import org.springframework.messaging.simp.config.ChannelRegistration;
import org.springframework.messaging.simp.config.MessageBrokerRegistry;
import org.springframework.messaging.simp.stomp.StompHeaderAccessor;
import org.springframework.messaging.support.ChannelInterceptorAdapter;
import org.springframework.messaging.MessageChannel;
import org.springframework.messaging.MessageHandler;
import org.springframework.messaging.simp.broker.AbstractBrokerMessageHandler;
import org.springframework.messaging.support.ExecutorChannelInterceptor;
import org.springframework.stereotype.Controller;
import org.springframework.web.socket.CloseStatus;
import org.springframework.web.socket.WebSocketHandler;
import org.springframework.web.socket.config.annotation.AbstractWebSocketMessageBrokerConfigurer;
import org.springframework.web.socket.config.annotation.EnableWebSocketMessageBroker;
import org.springframework.web.socket.config.annotation.StompEndpointRegistry;
import org.springframework.web.socket.config.annotation.WebSocketTransportRegistration;
import org.springframework.web.socket.messaging.SessionConnectedEvent;
import org.springframework.web.socket.messaging.SessionDisconnectEvent;
import org.springframework.web.socket.server.HandshakeInterceptor;

import java.nio.charset.StandardCharsets;
import java.util.Map;

@Configuration
@EnableWebSocketMessageBroker
public class StompConfig extends AbstractWebSocketMessageBrokerConfigurer {

	// Set by the command line before the context starts; Spring's defaults when left at 0.
	static int sendBufferSizeLimit;
	static int sendTimeLimit;

	@Override
	public void registerStompEndpoints(StompEndpointRegistry registry) {
		registry.addEndpoint("/vorta-dev-service").addInterceptors(new HandshakeInterceptor() {
			@Override
			public boolean beforeHandshake(ServerHttpRequest request, ServerHttpResponse response,
					WebSocketHandler handler, Map<String, Object> attributes) {
				String origin = request.getHeaders().getOrigin();
				Events.emit("handshake", "origin", origin,
						"protocol", request.getHeaders().getFirst("Sec-WebSocket-Protocol"),
						"remote", String.valueOf(request.getRemoteAddress()));
				return true;
			}

			@Override
			public void afterHandshake(ServerHttpRequest request, ServerHttpResponse response,
					WebSocketHandler handler, Exception exception) {
			}
		});
	}

	@Override
	public void configureMessageBroker(MessageBrokerRegistry registry) {
		registry.enableSimpleBroker("/device");
		registry.setApplicationDestinationPrefixes("/app");
	}

	@Override
	public void configureWebSocketTransport(WebSocketTransportRegistration registration) {
		if (sendBufferSizeLimit > 0) {
			registration.setSendBufferSizeLimit(sendBufferSizeLimit);
		}
		if (sendTimeLimit > 0) {
			registration.setSendTimeLimit(sendTimeLimit);
		}
	}

	// Every frame a client sends, as the server decoded it, once the broker has handled it: a
	// SUBSCRIBE reported here is in the broker's registry, so a print event sent now reaches it.
	@Override
	public void configureClientInboundChannel(ChannelRegistration registration) {
		registration.interceptors(new BrokerHandledFrames());
	}

	static final class BrokerHandledFrames extends ChannelInterceptorAdapter implements ExecutorChannelInterceptor {

		@Override
		public Message<?> beforeHandle(Message<?> message, MessageChannel channel, MessageHandler handler) {
			return message;
		}

		@Override
		public void afterMessageHandled(Message<?> message, MessageChannel channel, MessageHandler handler,
				Exception ex) {
			StompHeaderAccessor stomp = StompHeaderAccessor.wrap(message);
			if (!(handler instanceof AbstractBrokerMessageHandler) || stomp.getCommand() == null) {
				return;
			}
			Map<String, Object> e = Events.event("frame", "command", stomp.getCommand().name(),
					"session", stomp.getSessionId());
			if (stomp.getDestination() != null) {
				e.put("destination", stomp.getDestination());
			}
			if (stomp.getSubscriptionId() != null) {
				e.put("id", stomp.getSubscriptionId());
			}
			Sessions.frame(stomp);
			Events.emit(e);
		}
	}

	@Bean
	public ApplicationListener<SessionConnectedEvent> connectedListener() {
		return event -> {
			String session = StompHeaderAccessor.wrap(event.getMessage()).getSessionId();
			Events.emit("connected", "session", session);
		};
	}

	@Bean
	public ApplicationListener<SessionDisconnectEvent> disconnectListener() {
		return event -> {
			CloseStatus status = event.getCloseStatus();
			Sessions.closed(event.getSessionId());
			Events.emit("closed", "session", event.getSessionId(), "code", status.getCode(),
					"reason", status.getReason());
		};
	}

	// The devices' status events: "/app/device/<id>". A member class of the configuration, so
	// Spring registers it with it.
	@Controller
	public static class StatusController {

		@MessageMapping("/device/{id}")
		public void status(@DestinationVariable("id") String id, Message<byte[]> message) {
			StompHeaderAccessor stomp = StompHeaderAccessor.wrap(message);
			Events.emit("status", "device", id, "session", stomp.getSessionId(),
					"body", new String(message.getPayload(), StandardCharsets.UTF_8),
					"contentType", stomp.getContentType() == null ? null : stomp.getContentType().toString());
		}
	}
}
