Busco una farmacia cerca del hotel.
¿Podría decirme dónde está la estación de tren?
Quisiéramos una mesa para cuatro, por favor.
¿Cuánto cuesta esta chaqueta?
Mi hija tiene fiebre y dolor de garganta.
No como carne, pero sí como pescado.
Está lloviendo, así que lleva un paraguas.
¿A qué hora abre el museo los domingos?
He perdido mi pasaporte.
¿Puedo pagar con tarjeta?
Mañana por la mañana vamos a la playa.
La batería de mi teléfono está casi vacía.
¿Tiene esta camisa en una talla más pequeña?
Lleva diez años trabajando en el hospital.
No encuentro mis llaves por ninguna parte.
El autobús llegó tarde otra vez esta mañana.
¿Te apetece una taza de café?
Te llamaré cuando llegue a casa.
Nuestros vecinos tienen un perro negro grande.
Los niños están jugando en el jardín.
Tengo que comprar pan, leche y huevos.
¿El desayuno está incluido en el precio?
No le gusta levantarse temprano.
Perdimos el último tren y tuvimos que tomar un taxi.
Me duele la cabeza.
¿Cuánto dura el vuelo?
Quedamos delante del cine a las ocho.
Lo siento, no entendí la pregunta.
La sopa está demasiado salada.
¿Podría hablar más despacio, por favor?
Hay un buen restaurante al final de la calle.
Mi hermano vive en un pueblo pequeño junto al mar.
Tengo cita con el médico a las diez.
¿Dónde puedo comprar un billete para el autobús?
Todavía no hemos decidido adónde ir de vacaciones.
La tienda cierra a las siete de la tarde.
Soy alérgico a los frutos secos.
¿Me ayudas a llevar estas bolsas?
El sábado es el cumpleaños de mi hermana.
El agua de la piscina está muy fría.
Normalmente voy al trabajo en bicicleta.
¿Cuál es la contraseña del wifi?
Vienen a cenar esta noche.
Me gustaría cambiar mi reserva.
La reunión se ha pasado al jueves.
No olvides apagar las luces.
¿Cómo te encuentras hoy?
Me siento mucho mejor, gracias.
El bebé está durmiendo, así que guardad silencio, por favor.
Necesitamos un médico que hable inglés.
Cancelaron mi vuelo por la nieve.
¿Hay un supermercado cerca de aquí?
Prefiero quedarme en casa esta noche.
El coche no arranca.
Llevamos veinte años casados.
¿Puede recomendarme un hotel barato?
Mi hijo se rompió el brazo jugando al fútbol.
Se me olvidó traer las gafas.
Este fin de semana hará sol y calor.
Perdone, ¿está libre este asiento?
Mañana tengo que trabajar hasta tarde.
Puede dejar el equipaje en la recepción.
¿Quién va a recoger a los niños del colegio?
Se nos acabó la leche.
Estoy cansado porque no dormí bien.
Tome este medicamento dos veces al día después de las comidas.
¿A qué distancia está el aeropuerto?
Mi abuela tiene ochenta años.
Para mí, el pollo con arroz.
¿Nos trae la cuenta, por favor?
La habitación es demasiado pequeña para tres personas.
No sabe nadar.
Te envío las fotos por correo electrónico.
No hay agua caliente en el baño.
Deberíamos salir temprano para evitar el tráfico.
Mi mujer trabaja de profesora.
Quisiera abrir una cuenta bancaria.
¿Conoces a un buen dentista?
Las entradas están agotadas.
Es demasiado caro para mí.
Después de comer paseamos junto al río.
Por favor, llámame lo antes posible.
Todavía no he visto esa película.
¿Dónde aparcaste el coche?
La cocina está a la izquierda.
Me alegro de volver a verte.
¿Cuántos hijos tienes?
Nunca ha estado en España.
Me duele la espalda cuando estoy mucho tiempo sentado.
¿Puedo probarme estos zapatos?
El tren sale del andén tres.
No tuve tiempo de desayunar.
Nos quedamos en casa de mis padres.
¿A qué te dedicas?
Soy enfermera y trabajo de noche.
El ascensor no funciona, así que subiremos por las escaleras.
¡Buen viaje!
Necesito un recibo para mi empresa.
Nuestro tren lleva media hora de retraso.
Esta noche salgo a cenar con mis amigos.
No te preocupes, todo saldrá bien.
Estoy aprendiendo español en una escuela nocturna.
¿Cómo llego al centro de la ciudad?
El médico me dijo que debería descansar una semana.
Lo pasamos de maravilla en la boda.
No te oigo, la línea está mal.
¿Está lejos de aquí el casco antiguo?
Tiene dos gatos y un conejo.
Mete las verduras en la nevera.
Pagué demasiado por este teléfono.
En verano hay muchos turistas en la ciudad.
¿Qué haces este fin de semana?
Llegaremos en diez minutos.
Me dejé el paraguas en el autobús.
Mi jefe quiere el informe para el viernes.
¿Tienes hambre?
No estoy seguro de si el banco abre hoy.
Los zapatos estaban rebajados, así que compré dos pares.
Tenemos que reservar una habitación para dos noches.
Te está esperando fuera.
Mi madre hace la mejor tarta de manzana.
¿Podría hacernos una foto?
Estoy resfriado desde el lunes.
Los niños tienen que estar en la cama a las nueve.
No llevo dinero en efectivo.
Ha sido un placer conocerte.
Vivimos en el tercer piso.
Gira a la derecha en el próximo semáforo.
Me temo que voy a llegar tarde.
¿Este autobús va al aeropuerto?
Mi marido prepara la cena todas las noches.
Aquí no deberías beber el agua del grifo.
Hoy hace frío, ponte un abrigo.
Me encantaría ir, pero tengo que trabajar.
El gato está durmiendo en el sofá.
La semana pasada compramos una lavadora nueva.
¿Me prestas algo de dinero hasta mañana?
Llevo una hora esperando.
El museo es gratis el primer domingo del mes.
Tu inglés es muy bueno.
Después del trabajo voy al gimnasio.
El hotel tiene una piscina en la azotea.
Espérame en la entrada.
Mis padres vienen a visitarnos el mes que viene.
No está lejos, podemos ir andando.
Me corté el dedo mientras cocinaba.
¿Qué le gustaría beber?
Una copa de vino tinto, por favor.
No queda pan, ¿puedes comprar?
Gracias por tu ayuda, eres muy amable.
